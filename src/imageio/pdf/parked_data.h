#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imageio/replacing_file.h"
#include "imageio/stream.h"

namespace quillmere {

// Data kept out of memory while a document is assembled: an anonymous file in the system's
// temporary folder (tmpfile: readable by the user alone, without a name), so that it
// disappears with the object even when the program dies.
class TIEParkedData {
 public:
  // Not open (Error() says why) when no temporary file could be made.
  TIEParkedData();
  TIEParkedData(const TIEParkedData&) = delete;
  TIEParkedData& operator=(const TIEParkedData&) = delete;

  ~TIEParkedData();
  bool IsOpen() const { return fFile != nullptr; }
  const std::string& Error() const { return fError; }
  TIEStream& Stream() { return *fFile; }
  int64_t Size() const { return fFile ? fFile->Size() : 0; }
  // Copies the whole data to `out` from its start; false when the data cannot be read back.
  bool CopyTo(class TIEPDFOutput& out);
  bool CopyTo(TIEStream& out);

 private:
  std::unique_ptr<TIEStream> fFile;
  std::string fError;
};

// A document file that replaces `fileName` only when complete (see TReplacingFile).
class TIEDocumentFile {
 public:
  // Raises EIEException when the file cannot be created.
  explicit TIEDocumentFile(const std::string& fileName) : fTarget(fileName), fFile(fileName) {}

  TIEFileStream& Stream() { return fFile.Stream(); }
  const std::string& FileName() const { return fTarget; }
  // Puts the document in place of the target; false (the data discarded, the reason in
  // `error`) when that fails.
  bool Commit(std::string& error);

 private:
  std::string fTarget;
  TReplacingFile fFile;
};

}  // namespace quillmere
