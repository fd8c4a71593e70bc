#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "filelist/file_list.h"
#include "imageio/image_io.h"
#include "imaging/bitmap.h"
#include "imaging/image_proc.h"
#include "job/batch_host.h"
#include "job/job_settings.h"
#include "job/output_encoding.h"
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
// outputs is read from a private copy.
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
  // already in progress (also while it stops), or the list is empty (after a warning).
  bool Start(FileList& list, const JobSettings& settings, const TBatchOptions& options = {});
  // STOP: the entry in progress is finished, later entries are not touched.
  void Stop();
  TBatchState State() const { return fState; }
  // The report of the last run; complete once Start has returned.
  const TRunReport& Report() const { return fReport; }

 private:
  enum TPhase { phLoad, phProcess, phWrite };

  void ProcessEntry(std::size_t index, const FileListEntry& entry);
  bool ProcessFrame(std::size_t index, const std::string& readPath, const std::string& output,
                    TFrameRecord& record);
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
  TPhase fPhase = phLoad;
  std::atomic<int32_t> fBarPosition{0};
};

}  // namespace quillmere
