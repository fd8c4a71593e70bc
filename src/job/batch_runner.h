#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "filelist/file_list.h"
#include "imageio/image_io.h"
#include "imaging/bitmap.h"
#include "imaging/image_proc.h"
#include "job/batch_files.h"
#include "job/batch_host.h"
#include "job/job_settings.h"
#include "job/output_encoding.h"
#include "job/output_model.h"
#include "job/output_naming.h"
#include "job/run_report.h"

namespace quillmere {

struct TBatchOptions {
  // Plan only: every frame is loaded and sized and every overwrite question is put, but
  // nothing is resampled, copied, created or written.
  bool DryRun = false;
  // The program's data folders, searched in order for the completion sound.
  std::vector<std::string> SoundFolders;
};

// Runs the batch: for every entry of the file list, in display order, every frame is loaded,
// sized, resampled when its condition holds and written in the output format. Everything runs
// on the caller's thread; the host is called at the points where a window would repaint,
// show progress or ask.
//
// A failure in one file (missing, unreadable, a decoder or writer error, memory) is caught
// for that file and reported; the run goes on with the next entry. No user file is damaged:
// outputs replace old files only when complete, and an input that is also one of its own
// outputs is read from a private copy. The run's inputs are recorded at Start (by file
// identity, and by path for those that do not exist): an output about to replace an input
// of a later entry first copies that input, which is then read from the copy (with a note
// in the report), so that no input is lost to an output of the same run.
class TBatchRunner {
 public:
  explicit TBatchRunner(TBatchHost& host);
  TBatchRunner(const TBatchRunner&) = delete;
  TBatchRunner& operator=(const TBatchRunner&) = delete;

  // The image holder: the one bitmap every frame is loaded into, with its I/O component and
  // processor. What a load leaves in IO().Params carries over to the next file unless the
  // run sets the field again.
  TIEBitmap& Bitmap() { return fBitmap; }
  TImageIO& IO() { return fIO; }
  TImageProc& Proc() { return fProc; }
  // The holder's background colour, set by the input-format rules. It only fills the holder
  // when it is cleared; it never reaches an output.
  TRGB Background() const { return fBackground; }

  // Runs the whole batch and returns when its end-of-run step is done. The list's length is
  // read anew before each entry and the settings at the moment each step needs them, so the
  // front end may edit both while it handles events. Returns false when nothing ran: a run is
  // already in progress (also while it stops), the list is empty, or the file-name parts
  // cannot be used (FileNamePartsError) (each after a warning).
  bool Start(FileList& list, const JobSettings& settings, const TBatchOptions& options = {});
  // STOP: the entry in progress is finished, later entries are not touched.
  void Stop();
  TBatchState State() const { return fState; }
  // The report of the last run; complete once Start has returned.
  const TRunReport& Report() const { return fReport; }

 private:
  enum TPhase { phLoad, phProcess, phWrite };

  // An input as it was when the run started.
  struct TPlannedInput {
    std::string Source;
    bool Exists = false;
    // An output of this run was about to be written where this missing input was named.
    bool CreatedByRun = false;
  };

  void PlanInputs();
  // Protects every input not read yet that an output at `path` would replace.
  void ProtectInputsAt(const std::string& path);
  // Where the entry `source` is read from: its private copy, or the file itself.
  std::string ReadPathOf(const std::string& source) const;
  bool UsedLater(std::size_t index, const std::string& source) const;
  void ProcessEntry(std::size_t index, const FileListEntry& entry);
  bool ProcessFrame(std::size_t index, const std::string& output, TFrameRecord& record);
  bool LoadFrame(const std::string& path);
  void ApplyBackgroundRules(int32_t fileType);
  void SizeFrame(TFrameRecord& record);
  void WriteFrame(TFrameRecord& record);
  void FrameFailed(TFrameRecord& record, TBatchCode code, const std::string& detail,
                   const std::string& domain);
  bool OutputsAreInput(const std::string& source, const std::string& output, int32_t frames) const;
  void EndOfRun();
  void OnResampleProgress(int32_t percent);

  TBatchHost& fHost;
  TIEBitmap fBitmap;
  TImageIO fIO;
  TImageProc fProc;
  TRGB fBackground{255, 255, 255};

  // Valid during a run.
  FileList* fList = nullptr;
  const JobSettings* fSettings = nullptr;
  TBatchOptions fOptions;
  TBatchState fState = bsIdle;
  // From Start until the end-of-run step is over, also after the state went back to Idle.
  bool fBusy = false;
  TRunFlags fFlags;
  TRunReport fReport;
  TOutputWriter fWriter;
  TOutputModel fModel;  // templates, conflict policy, up-to-date inputs, kept dates
  TPhase fPhase = phLoad;
  // The inputs at Start, in list order, and where to find them by identity and by path.
  std::vector<TPlannedInput> fPlan;
  std::map<std::pair<uint64_t, uint64_t>, std::vector<std::size_t>> fPlanByIdentity;
  std::unordered_map<std::string, std::vector<std::size_t>> fPlanByPath;
  std::unordered_map<std::string, std::size_t> fLastUse;  // the last entry of each path
  // Private copies of inputs, by the entry's path.
  std::map<std::string, TTempFile> fCopies;
  std::size_t fEntryIndex = 0;
  std::string fEntrySource;
  std::atomic<int32_t> fBarPosition{0};
};

}  // namespace quillmere
