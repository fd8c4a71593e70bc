#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "imageio/stream.h"
#include "imageio/temp_names.h"
#include "imaging/ie_exception.h"

namespace quillmere {

// The folder of a path ("." for a bare name) and its last component.
std::string FolderOf(const std::string& fileName);
std::string BaseNameOf(const std::string& fileName);

// A new file that replaces `fileName` on Commit and leaves nothing behind otherwise.
//
// The data goes to a file without a name in the target's folder where the system has such
// files (nothing can strand it, not even a kill), else to a hidden unique name beside the
// target that a terminating signal removes. On Commit the data is flushed to the disk and
// only then named, so that the name never points at a file whose data is lost. A symbolic
// link stays a link: the file it leads to is replaced, in that file's folder. The replaced
// file's permissions (and owner and group where allowed) carry over.
class TReplacingFile {
 public:
  explicit TReplacingFile(const std::string& fileName) : fName(fileName) {
    std::string error;
    if (!IEResolveReplaceTarget(fileName, fTarget, error))
      throw EIEException("Cannot create file " + fileName + ": " + error);
    fFolder = FolderOf(fTarget.Path);
    // Private until it takes the old file's permissions; a new file gets the umask's.
    const mode_t mode = fTarget.Exists ? 0600 : 0666;
    fStream = TIEFileStream::CreateUnnamed(fFolder, mode);
    if (!fStream->IsOpen()) {
      const auto hold = IEHoldTempNames();
      fStream = TIEFileStream::CreateUnique(fFolder, "." + BaseNameOf(fTarget.Path) + ".",
                                            fTemporary, mode);
      if (!fStream->IsOpen())
        throw EIEException("Cannot create file " + fileName + ": " + fStream->Error());
      fRegistered = TIETempName(fTemporary);
    }
    IETakeOwnership(fStream->Descriptor(), fTarget);
  }
  ~TReplacingFile() {
    fStream->Close();
    if (!fCommitted && !fTemporary.empty()) unlink(fTemporary.c_str());
    fRegistered.Release();
  }
  TReplacingFile(const TReplacingFile&) = delete;
  TReplacingFile& operator=(const TReplacingFile&) = delete;

  TIEFileStream& Stream() { return *fStream; }
  // The system's reason for a failed write, flush or sync; empty when there was none.
  const std::string& Error() const { return fStream->Error(); }

  // Flushes the data to the disk and moves it over the target; false (data discarded, the
  // reason in Error()) when the data could not be written.
  bool Commit() {
    if (!fStream->Sync()) return false;
    {
      // The target may itself be a registered name (a document built page by page).
      const auto hold = IEHoldTempNames();
      if (fTemporary.empty())
        LinkIntoPlace();
      else
        RenameIntoPlace(fTemporary);
      fCommitted = true;
      fRegistered.Release();
    }
    fStream->Close();
    IESyncFolder(fFolder);
    return true;
  }

 private:
  [[noreturn]] void Failed(int error) const {
    throw EIEException("Cannot write file " + fName + ": " + std::strerror(error));
  }

  void RenameIntoPlace(const std::string& from) const {
    if (std::rename(from.c_str(), fTarget.Path.c_str()) != 0) Failed(errno);
  }

  void LinkIntoPlace() const {
    if (const int error = IEPlaceUnnamed(fStream->Descriptor(), fTarget.Path); error != 0)
      Failed(error);
  }

  std::string fName;
  TIEReplaceTarget fTarget;
  std::string fFolder;
  std::string fTemporary;  // the named file, when the system has no unnamed ones
  TIETempName fRegistered;
  std::unique_ptr<TIEFileStream> fStream;
  bool fCommitted = false;
};

}  // namespace quillmere
