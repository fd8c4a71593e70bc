#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "filelist/file_list.h"
#include "imageio/image_io.h"
#include "imaging/bitmap.h"
#include "imaging/image_proc.h"
#include "job/also_sizes.h"
#include "job/batch_files.h"
#include "job/batch_host.h"
#include "job/fast_read.h"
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
  // Files worked on at once: 1 runs them one after another on the calling thread, 0 takes
  // one worker per processor core. See BatchJobsFor.
  int32_t Jobs = 1;
  // Decoded pixels that files worked on ahead of their turn may hold together (0: the
  // default, kBatchPixelBudget).
  int64_t PixelBudget = 0;
};

// One extra size's copy of a frame with its own I/O component (defined with the runner).
struct TBatchExtraSlot;

// The default pixel budget of a run with several workers: 64 megapixels, two 30 MP photos.
inline constexpr int64_t kBatchPixelBudget = int64_t(64) << 20;

// TBatchOptions::Jobs for the settings: every core with "Use all processor cores", else one.
int32_t BatchJobsFor(const JobSettings& settings);
// The number of workers `jobs` asks for: 0 is one per processor core.
int32_t ResolveBatchJobs(int32_t jobs);

// Runs the batch: for every entry of the file list, in display order, every frame is loaded,
// sized, resampled when its condition holds and written in the output format. The host is
// called on the caller's thread only, at the points where a window would repaint, show
// progress or ask.
//
// With several jobs, workers load and resample the files ahead while the caller's thread
// takes each file's results in list order: its report lines, its overwrite questions and its
// writes, so that the outputs, the report and the questions are those of a run of one file
// at a time. All frames of one file stay on one worker. Every file starts from a fresh
// parameter record, so what a file leaves there never reaches the outputs of another.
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
  ~TBatchRunner();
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
  // STOP: the entry in progress is finished, later entries are not touched (files that
  // workers had begun ahead of their turn are dropped unwritten). May be called from another
  // thread; the run then stops at its next step.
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

  struct THolder;
  struct TEntryWork;
  struct TDispatched;
  // The per-file answers of one extra size's writer (see TRunFlags).
  struct TFileAnswers {
    bool OverwriteConfirmedForFile = false;
    bool SkipRestOfFile = false;
  };

  void PlanInputs();
  void RunParallel(FileList& list, int32_t jobs);
  void StopNow();
  void ApplyStopRequest();
  // The start of the turn of list entry `index`, with one worker or several: fresh per-file
  // answers, the output folder made before the first file, events handled, a stop applied.
  void BeginTurn(std::size_t index);
  // Protects every input not read yet that an output at `path` would replace.
  void ProtectInputsAt(const std::string& path);
  // Where the entry `source` is read from: its private copy, or the file itself.
  std::string ReadPathOf(const std::string& source) const;
  bool UsedLater(std::size_t index, const std::string& source) const;
  void RunEntry(TEntryWork& work, std::size_t index, const FileListEntry& entry);
  void ProcessEntry(TEntryWork& work, std::size_t index, const FileListEntry& entry);
  bool ProcessFrame(TEntryWork& work, std::size_t index, const std::string& output,
                    TFrameRecord& record);
  bool LoadFrame(TEntryWork& work);
  void ApplyBackgroundRules(TEntryWork& work, int32_t fileType);
  void SizeFrame(TEntryWork& work, TFrameRecord& record);
  void WriteFrame(TOutputWriter& writer, TImageIO& io, TIEBitmap& bitmap, TFrameRecord& record,
                  const JobSettings& settings, const TIEEncodedFile* encoded = nullptr);
  // The extra sizes of a frame, made from the decoded frame before it is resampled.
  void SizeExtras(TEntryWork& work, const TFrameRecord& record, std::vector<TFrameRecord>& extras);
  bool WriteExtras(TEntryWork& work, const TFrameRecord& record, std::vector<TFrameRecord>& extras);
  static std::vector<std::unique_ptr<TBatchExtraSlot>> MakeExtraSlots(std::size_t count);
  // Runs `step` for each extra size's writer, pointed at the holder's slot of that size.
  void ForEachExtraWriter(std::vector<std::unique_ptr<TBatchExtraSlot>>& slots,
                          const std::function<void(TOutputWriter&, std::size_t)>& step);
  void FrameFailed(TEntryWork& work, TFrameRecord& record, TBatchCode code,
                   const std::string& detail, const std::string& domain);
  bool OutputsAreInput(const std::string& source, const std::string& output, int32_t frames) const;
  void EndOfRun();
  void OnResampleProgress(int32_t percent);

  TBatchHost& fHost;
  TIEBitmap fBitmap;
  TImageIO fIO;
  TImageProc fProc;
  TRGB fBackground{255, 255, 255};
  // The parameter record of a fresh holder: every file starts from it.
  TIOParams fFreshParams;

  // Valid during a run.
  FileList* fList = nullptr;
  const JobSettings* fSettings = nullptr;
  TBatchOptions fOptions;
  // The settings the workers read: with several jobs, a copy taken at Start, since the front
  // end may change its own while the workers run.
  JobSettings fSettingsCopy;
  std::atomic<TBatchState> fState{bsIdle};
  // The thread running Start; a STOP from any other thread is taken there at its next step.
  std::atomic<std::thread::id> fCoordinator{};
  std::atomic<bool> fStopRequested{false};
  // From Start until the end-of-run step is over, also after the state went back to Idle.
  bool fBusy = false;
  TRunFlags fFlags;
  TRunReport fReport;
  TOutputWriter fWriter;
  TOutputModel fModel;  // templates, conflict policy, up-to-date inputs, kept dates
  // The run's extra sizes, each with its own writer (a multi-page output is a document per
  // size) and the per-file answers of that writer; the runner's own holder's slots.
  std::vector<TAlsoSize> fExtras;
  std::vector<std::unique_ptr<TOutputWriter>> fExtraWriters;
  std::vector<TFileAnswers> fExtraAnswers;
  std::vector<std::unique_ptr<TBatchExtraSlot>> fExtraSlots;
  // The inputs at Start, in list order, and where to find them by identity and by path.
  std::vector<TPlannedInput> fPlan;
  std::map<std::pair<uint64_t, uint64_t>, std::vector<std::size_t>> fPlanByIdentity;
  std::unordered_map<std::string, std::vector<std::size_t>> fPlanByPath;
  std::unordered_map<std::string, std::size_t> fLastUse;  // the last entry of each path
  // Private copies of inputs, by the entry's path. Workers look here while the writes of
  // the entry in its turn add to it: both under the lock, which also covers the opening of
  // an input, so that a file is opened either before an output replaces it or as its copy.
  std::map<std::string, TTempFile> fCopies;
  mutable std::mutex fCopiesLock;
  std::size_t fEntryIndex = 0;
  std::string fEntrySource;
  std::atomic<int32_t> fBarPosition{0};
};

}  // namespace quillmere
