#include "job/batch_runner.h"

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <system_error>

#include "imageio/coders.h"
#include "imageio/file_formats.h"
#include "imageio/gif/gif_io.h"
#include "imageio/webp/webp_io.h"
#include "imaging/global_settings.h"
#include "imaging/premultiply.h"
#include "imaging/resample.h"
#include "imaging/sharpen.h"
#include "job/batch_files.h"
#include "job/colour_policy.h"
#include "job/metadata_policy.h"
#include "job/ordered_work.h"
#include "job/target_size.h"

namespace quillmere {

namespace {

constexpr TRGB kWhite{255, 255, 255};

std::string InputDomain(int32_t fileType) {
  if (const TIECoder* coder = IEFindCoder(fileType)) return coder->Name;
  return "file";
}

// The size the resampler makes of a target: a side of 0 keeps the frame's, a negative one
// counts by its magnitude, none is below 1.
TargetSize ResampledSize(TargetSize target, int32_t width, int32_t height) {
  _IEAdjustResampleDimensions(target.Width, target.Height, width, height, false);
  return target;
}

std::string Kilobytes(int64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f KB", static_cast<double>(bytes) / 1024.0);
  return text;
}

// Whether `path` leads to a regular file, as content detection requires.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The absolute, lexically normal form of a path, for comparing names of files that do not
// exist (yet).
std::string NormalPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return (ec ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

}  // namespace

int32_t BatchJobsFor(const JobSettings& settings) {
  return settings.UseAllCores ? 0 : 1;
}

int32_t ResolveBatchJobs(int32_t jobs) {
  if (jobs > 0) return std::min(jobs, 64);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int32_t>(std::min(cores, 64u));
}

// Its I/O component holds the size's PDF or PostScript document from a file's first frame
// to its end.
struct TBatchExtraSlot {
  TIEBitmap Bitmap;
  TImageIO IO{&Bitmap};
  TImageProc Proc{&Bitmap};
};

// A bitmap with its I/O component and processor, and the entry being worked on it.
struct TBatchRunner::THolder {
  TIEBitmap* Bitmap = nullptr;
  TImageIO* IO = nullptr;
  TImageProc* Proc = nullptr;
  TRGB* Background = nullptr;
  const TIOParams* Fresh = nullptr;
  // One slot per extra size of the run.
  std::vector<std::unique_ptr<TBatchExtraSlot>>* Extras = nullptr;
};

// One entry on one holder. Without a channel it runs on the coordinating thread: every step
// runs where it stands, exactly as a run of one file at a time. With a channel it runs on a
// worker, and what touches the run's shared state goes through the channel.
struct TBatchRunner::TEntryWork {
  THolder Holder;
  TEntryChannel* Channel = nullptr;
  TPhase Phase = phLoad;
  // The input, opened once for its detection, its frame count and every frame.
  std::optional<TIEFileStream> Input;
  std::string InputName;
  int32_t FileType = 0;
  // Fast mode's reduced JPEG read, armed before each load of this entry.
  TFastJpegRead FastRead;
  // With workers: the run's pixel budget and what this entry holds of it.
  TPixelBudget* Budget = nullptr;
  int64_t Claimed = 0;

  // Set in the entry's turn when the file must end there (its private copy could not be
  // made); its later steps then do nothing. Shared with the queued steps, which may outlive
  // this object.
  std::shared_ptr<std::atomic<bool>> Aborted = std::make_shared<std::atomic<bool>>(false);

  void Post(std::function<void()> step) {
    if (!Channel) {
      if (!*Aborted) step();
      return;
    }
    Channel->Post([aborted = Aborted, step = std::move(step)] {
      if (!*aborted) step();
    });
  }
  // False when the entry was dropped (a STOP, a list edited) before `step` could run.
  bool Call(const std::function<void()>& step) {
    if (!Channel) {
      if (!*Aborted) step();
      return true;
    }
    return Channel->Call([this, &step] {
      if (!*Aborted) step();
    });
  }
  bool Cancelled() const { return *Aborted || (Channel && Channel->Cancelled()); }
};

// A worker's own holder.
struct TWorkerHolder {
  TIEBitmap Bitmap;
  TImageIO IO{&Bitmap};
  TImageProc Proc{&Bitmap};
  TRGB Background{255, 255, 255};
  TIOParams Fresh;
  std::vector<std::unique_ptr<TBatchExtraSlot>> Extras;
  // The channel of the entry being resampled, for its progress.
  std::atomic<TEntryChannel*> Channel{nullptr};
};

// An entry given to a worker ahead of (or at) its turn.
struct TBatchRunner::TDispatched {
  std::string Source;
  std::unique_ptr<TEntryChannel> Channel = std::make_unique<TEntryChannel>();
};

TBatchRunner::TBatchRunner(TBatchHost& host)
    : fHost(host), fIO(&fBitmap), fProc(&fBitmap), fWriter(fIO, host, fFlags, fReport) {
  fIO.AutoAdjustDPI = true;
  fFreshParams = fIO.Params;
  fProc.SetOnProgress([this](void*, int32_t percent) { OnResampleProgress(percent); });
  fWriter.SetBeforeReplace([this](const std::string& path) { ProtectInputsAt(path); });
}

TBatchRunner::~TBatchRunner() = default;

std::vector<std::unique_ptr<TBatchExtraSlot>> TBatchRunner::MakeExtraSlots(std::size_t count) {
  std::vector<std::unique_ptr<TBatchExtraSlot>> slots;
  for (std::size_t k = 0; k < count; ++k) slots.push_back(std::make_unique<TBatchExtraSlot>());
  return slots;
}

void TBatchRunner::ForEachExtraWriter(
    std::vector<std::unique_ptr<TBatchExtraSlot>>& slots,
    const std::function<void(TOutputWriter&, std::size_t)>& step) {
  for (std::size_t k = 0; k < fExtraWriters.size() && k < slots.size(); ++k) {
    fExtraWriters[k]->SetIO(slots[k]->IO);
    step(*fExtraWriters[k], k);
  }
}

bool TBatchRunner::Start(FileList& list, const JobSettings& settings,
                         const TBatchOptions& options) {
  // A Start while the run is stopping (its Start button is enabled again) must not begin a
  // second run inside the first, which would share the holder and the run state.
  if (fBusy) return false;
  if (list.Count() == 0) {
    fHost.Warn(fHost.TranslateMessage("There are no images in the files list."));
    return false;
  }
  if (const std::string error = FileNamePartsError(settings); !error.empty()) {
    fHost.Warn(fHost.TranslateMessage(error));
    return false;
  }
  fBusy = true;
  fCoordinator = std::this_thread::get_id();
  fStopRequested = false;
  const int32_t jobs = ResolveBatchJobs(options.Jobs);
  fList = &list;
  if (jobs > 1) {
    fSettingsCopy = settings;
    fSettings = &fSettingsCopy;
  } else {
    fSettings = &settings;
  }
  fOptions = options;
  fFlags = TRunFlags();
  fReport = TRunReport();
  fModel.BeginRun(settings, fFlags, options.DryRun, list.Rows());
  fWriter.SetDryRun(options.DryRun);
  fWriter.SetIO(fIO);
  fWriter.BeginRun();
  // FileNamePartsError has read the list.
  std::string ignored;
  ParseAlsoSizes(settings.AlsoSizes, fExtras, ignored);
  fExtraWriters.clear();
  for (std::size_t k = 0; k < fExtras.size(); ++k) {
    auto writer = std::make_unique<TOutputWriter>(fIO, fHost, fFlags, fReport);
    writer->SetDryRun(options.DryRun);
    writer->SetBeforeReplace([this](const std::string& path) { ProtectInputsAt(path); });
    writer->ShareOutputsWith(fWriter);
    fExtraWriters.push_back(std::move(writer));
  }
  fExtraAnswers.assign(fExtras.size(), TFileAnswers());
  fExtraSlots = MakeExtraSlots(fExtras.size());
  fBarPosition = 0;
  PlanInputs();
  fState = bsRunning;
  fHost.RunStateChanged(bsRunning);

  if (jobs > 1) {
    RunParallel(list, jobs);
  } else {
    THolder holder{&fBitmap, &fIO, &fProc, &fBackground, &fFreshParams, &fExtraSlots};
    for (std::size_t i = 0; i < list.Count(); ++i) {
      BeginTurn(i);
      // The front end may have edited the list meanwhile.
      if (i >= list.Count()) break;
      const FileListEntry entry = list.Rows()[i];
      if (fState == bsStopping) {
        // Every listed file is accounted for, also those the stop left alone.
        ++fReport.FilesNotProcessed;
        TFrameRecord record;
        record.Source = entry.FullPath();
        record.Skipped = srStopped;
        fHost.FrameDone(record);
        continue;
      }
      if (entry.State == FileListEntry::kStateDone) continue;
      TEntryWork work;
      work.Holder = holder;
      RunEntry(work, i, entry);
    }
  }
  EndOfRun();
  return true;
}

void TBatchRunner::RunEntry(TEntryWork& work, std::size_t index, const FileListEntry& entry) {
  try {
    ProcessEntry(work, index, entry);
  } catch (const std::exception& e) {
    // Whatever escaped the per-frame handling still ends only this file.
    const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
    const std::string what = e.what();
    const std::string source = entry.FullPath();
    work.Call([&] {
      fWriter.SetIO(*work.Holder.IO);
      fWriter.EndFile(false);
      ForEachExtraWriter(*work.Holder.Extras,
                         [](TOutputWriter& writer, std::size_t) { writer.EndFile(false); });
      ++fReport.FilesFailed;
      fReport.Lines.push_back({source, -1, memory ? bcOutOfMemory : bcError, what, "job"});
    });
  }
}

void TBatchRunner::RunParallel(FileList& list, const int32_t jobs) {
  std::vector<std::unique_ptr<TWorkerHolder>> holders;
  for (int32_t i = 0; i < jobs; ++i) {
    auto holder = std::make_unique<TWorkerHolder>();
    holder->IO.AutoAdjustDPI = fIO.AutoAdjustDPI;
    holder->IO.FilteredAdjustDPI = fIO.FilteredAdjustDPI;
    // The same fresh record as the runner's own holder (its date, too), on this bitmap.
    holder->Fresh = fFreshParams;
    holder->Fresh.Attach(&holder->Bitmap, true);
    holder->Extras = MakeExtraSlots(fExtras.size());
    TWorkerHolder* h = holder.get();
    // Progress goes to the front end in the entry's turn, like every other step.
    h->Proc.SetOnProgress([this, h](void*, int32_t percent) {
      if (TEntryChannel* channel = h->Channel.load())
        channel->Post([this, percent] { OnResampleProgress(percent); });
    });
    holders.push_back(std::move(holder));
  }
  TPixelBudget budget(fOptions.PixelBudget > 0 ? fOptions.PixelBudget : kBatchPixelBudget);
  std::map<std::size_t, TDispatched> dispatched;
  TWorkerPool pool(static_cast<std::size_t>(jobs));

  const auto dispatch = [&](std::size_t index) {
    const FileListEntry entry = list.Rows()[index];
    TDispatched& d = dispatched[index];
    d = TDispatched();
    d.Source = entry.FullPath();
    TEntryChannel* channel = d.Channel.get();
    pool.Queue([this, &holders, &budget, channel, index, entry](std::size_t worker) {
      TWorkerHolder& h = *holders[worker];
      TEntryWork work;
      work.Holder = {&h.Bitmap, &h.IO, &h.Proc, &h.Background, &h.Fresh, &h.Extras};
      work.Channel = channel;
      h.Channel = channel;
      work.Budget = &budget;
      try {
        if (!channel->Cancelled()) RunEntry(work, index, entry);
      } catch (...) {
        // Only a step of the front end throws here; the coordinating thread has it too.
      }
      h.Channel = nullptr;
      work.Input.reset();
      if (work.Claimed > 0) budget.Release(work.Claimed);
      channel->Finish();
    });
  };
  // Entries dropped before their turn. A dropped job may still wait in the pool's queue
  // behind others, so it is waited for only at the end, when nothing blocks any more.
  std::vector<TDispatched> dropped;
  const auto drop = [&](std::size_t from, std::size_t to = SIZE_MAX) {
    for (auto it = dispatched.lower_bound(from); it != dispatched.end() && it->first < to;) {
      it->second.Channel->Cancel();
      dropped.push_back(std::move(it->second));
      it = dispatched.erase(it);
    }
    budget.Wake();
  };
  const auto dropAll = [&] {
    drop(0);
    for (TDispatched& d : dropped) d.Channel->WaitFinished();
    dropped.clear();
  };

  // Files are given to the workers this far ahead of the one in its turn.
  const std::size_t window = static_cast<std::size_t>(jobs) * 2;
  try {
    for (std::size_t i = 0; i < list.Count(); ++i) {
      BeginTurn(i);
      if (i >= list.Count()) break;
      const FileListEntry entry = list.Rows()[i];
      const auto found = dispatched.find(i);
      // Work begun ahead of its turn is dropped when its turn does not come or the list was
      // edited under it; it wrote nothing and showed nothing. After an edit everything ahead
      // goes, so that the pool takes the entries in list order again.
      if (found != dispatched.end() && found->second.Source != entry.FullPath())
        drop(i);
      else if (fState == bsStopping)
        drop(i);
      else if (entry.State == FileListEntry::kStateDone)
        drop(i, i + 1);
      if (fState == bsStopping) {
        ++fReport.FilesNotProcessed;
        TFrameRecord record;
        record.Source = entry.FullPath();
        record.Skipped = srStopped;
        fHost.FrameDone(record);
        continue;
      }
      if (entry.State == FileListEntry::kStateDone) continue;
      budget.SetTurn(i);
      for (std::size_t k = i; k < list.Count() && k < i + window; ++k)
        if (dispatched.count(k) == 0 && list.Rows()[k].State != FileListEntry::kStateDone)
          dispatch(k);
      TDispatched& d = dispatched[i];
      d.Channel->Drain([this] { ApplyStopRequest(); });
      d.Channel->WaitFinished();
      dispatched.erase(i);
    }
  } catch (...) {
    dropAll();
    pool.Join();
    throw;
  }
  dropAll();
  pool.Join();
}

void TBatchRunner::Stop() {
  const std::thread::id coordinator = fCoordinator.load();
  if (coordinator != std::thread::id() && coordinator != std::this_thread::get_id()) {
    fStopRequested = true;
    return;
  }
  StopNow();
}

void TBatchRunner::ApplyStopRequest() {
  if (fStopRequested.exchange(false)) StopNow();
}

void TBatchRunner::BeginTurn(std::size_t index) {
  fFlags.SkipRestOfFile = false;
  fFlags.OverwriteConfirmedForFile = false;
  if (index == 0 && !fOptions.DryRun && !fSettings->UseSourceFolder && !fSettings->Path.empty() &&
      !PathExists(fSettings->Path)) {
    // A folder that cannot be made is reported by each write that needs it.
    std::string ignored;
    CreateFolders(fSettings->Path, ignored);
  }
  fHost.ProcessEvents();
  ApplyStopRequest();
}

void TBatchRunner::StopNow() {
  if (fState != bsRunning) return;
  fState = bsStopping;
  fReport.Stopped = true;
  fHost.RunStateChanged(bsStopping);
}

void TBatchRunner::PlanInputs() {
  fPlan.clear();
  fPlanByIdentity.clear();
  fPlanByPath.clear();
  fLastUse.clear();
  fCopies.clear();
  for (std::size_t i = 0; i < fList->Count(); ++i) {
    TPlannedInput input;
    input.Source = fList->Rows()[i].FullPath();
    struct stat st {};
    input.Exists = stat(input.Source.c_str(), &st) == 0;
    if (input.Exists)
      fPlanByIdentity[{uint64_t(st.st_dev), uint64_t(st.st_ino)}].push_back(i);
    else
      fPlanByPath[NormalPath(input.Source)].push_back(i);
    fLastUse[input.Source] = i;
    fPlan.push_back(std::move(input));
  }
}

void TBatchRunner::ProtectInputsAt(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    // A missing input named like this output is not to be read from what the run writes.
    const auto named = fPlanByPath.find(NormalPath(path));
    if (named == fPlanByPath.end()) return;
    for (const std::size_t j : named->second)
      if (j > fEntryIndex) fPlan[j].CreatedByRun = true;
    return;
  }
  const auto found = fPlanByIdentity.find({uint64_t(st.st_dev), uint64_t(st.st_ino)});
  if (found == fPlanByIdentity.end()) return;
  std::lock_guard lock(fCopiesLock);
  for (const std::size_t j : found->second) {
    // Inputs of earlier entries were read already.
    if (j < fEntryIndex) continue;
    const std::string& input = fPlan[j].Source;
    if (fCopies.count(input) != 0) continue;
    const bool later = j > fEntryIndex;
    const std::string note =
        "the output " + path + " of " + fEntrySource + " replaces this file before it is read";
    if (fOptions.DryRun) {
      if (later)
        fReport.Lines.push_back(
            {input, -1, bcInputProtected, note + ": it will be read from a copy", "file"});
      continue;
    }
    std::string error;
    TTempFile copy = MakeTempCopy(input, error);
    // Without the copy the output must not be written: the input would be lost.
    if (copy.Empty())
      throw EBatchError(bcCopyFailed,
                        "cannot protect " + input + ", which this output would replace: " + error,
                        "file");
    fCopies.emplace(input, std::move(copy));
    if (later)
      fReport.Lines.push_back(
          {input, -1, bcInputProtected, note + ": it is read from a copy made before", "file"});
  }
}

std::string TBatchRunner::ReadPathOf(const std::string& source) const {
  std::lock_guard lock(fCopiesLock);
  const auto copy = fCopies.find(source);
  return copy == fCopies.end() ? source : copy->second.Path();
}

bool TBatchRunner::UsedLater(std::size_t index, const std::string& source) const {
  const auto last = fLastUse.find(source);
  return last != fLastUse.end() && last->second > index;
}

void TBatchRunner::ProcessEntry(TEntryWork& work, std::size_t index, const FileListEntry& entry) {
  const JobSettings& settings = *fSettings;
  const std::string source = entry.FullPath();
  const std::string output = fModel.Mirrored(entry, OutputPathFor(entry, settings));
  TImageIO& io = *work.Holder.IO;
  work.Post([this, index, source] {
    fEntryIndex = index;
    fEntrySource = source;
    ++fReport.FilesProcessed;
    fHost.EntryStarted(index, fList->Count(), source);
  });
  // What the last file left in the parameter record is not this file's.
  io.Params = *work.Holder.Fresh;

  TFrameRecord record;
  record.Source = source;
  const auto skip = [&](TBatchCode code, const std::string& detail) {
    record.Code = code;
    record.Detail = detail;
    work.Post([this, source, code, detail, record] {
      if (code == bcNotAnImage)
        ++fReport.FilesNotImages;
      else
        ++fReport.FilesFailed;
      fReport.Lines.push_back({source, -1, code, detail, "file"});
      fHost.FrameDone(record);
    });
  };
  if (fModel.UpToDate(entry, index, output)) {
    // Its output is there and newer: not even decoded.
    record.Skipped = srUpToDate;
    work.Post([this, record] {
      ++fReport.FramesKept;
      fHost.FrameDone(record);
    });
    return;
  }
  const bool planned = index < fPlan.size() && fPlan[index].Source == source;
  // A file missing at Start may be an output of an earlier entry by the time it is read:
  // it waits for its turn, when those are written.
  if (planned && !fPlan[index].Exists && !work.Call([] {})) return;
  bool copied = false;
  {
    std::lock_guard lock(fCopiesLock);
    copied = fCopies.count(source) != 0;
  }
  // An input protected earlier in the run is read from its copy: what lies at its path now
  // is an output of this run.
  if (!copied) {
    if (planned && fPlan[index].CreatedByRun) {
      skip(bcFileNotFound,
           "no such file when the run started (an output of this run took its name)");
      return;
    }
    // Content detection must not open a named pipe or a device.
    if (const std::string reason = NotRegularFileReason(source); !reason.empty()) {
      skip(bcNotAnImage, reason);
      return;
    }
  }
  // The one open of the input: detection, frame count and every frame read from it. An
  // output that replaces the file later leaves this open file as it was.
  std::string detectPath;
  {
    std::lock_guard lock(fCopiesLock);
    const auto copy = fCopies.find(source);
    detectPath = copy == fCopies.end() ? source : copy->second.Path();
    if (IsRegularFile(detectPath)) {
      work.Input.emplace(detectPath, TIEFileMode::Read);
      if (!work.Input->IsOpen()) work.Input.reset();
    }
  }
  work.InputName = detectPath;
  const int32_t fileType = work.Input ? FindFileFormat(*work.Input, detectPath, ffContentOnly) : 0;
  if (fileType == 0) {
    std::string detail;
    const TBatchCode code = ClassifyUnrecognised(detectPath, detail);
    skip(code, detail);
    return;
  }
  work.FileType = fileType;
  // Video frames would need a media framework, which this build does not use.
  int32_t frames = fileType == iofAVI ? 0 : IECountFrames(*work.Input, fileType);
  if (frames <= 0) frames = 1;
  record.Frames = frames;
  record.Format = fileType;

  // The copy keeps an input readable to its last frame when an output replaces it. The
  // same-folder mode always reads from one; any other mode when an output is this very file.
  // It is made in the file's turn, as the outputs of earlier files are in place by then.
  if (!fOptions.DryRun) {
    work.Post([this, aborted = work.Aborted, source, output, frames, record]() mutable {
      std::lock_guard lock(fCopiesLock);
      if (fCopies.count(source) != 0) return;
      const bool outputIsInput = OutputsAreInput(source, output, frames);
      if (!fSettings->UseSourceFolder && !outputIsInput) return;
      std::string error;
      TTempFile copy = MakeTempCopy(source, error);
      if (!copy.Empty()) {
        fCopies.emplace(source, std::move(copy));
      } else if (outputIsInput) {
        *aborted = true;
        ++fReport.FilesFailed;
        fReport.Lines.push_back({source, -1, bcCopyFailed, error, "file"});
        record.Code = bcCopyFailed;
        record.Detail = error;
        fHost.FrameDone(record);
      }
    });
    if (*work.Aborted) return;
  }

  // A file worked on ahead of its turn waits until its pixels fit in the run's budget.
  if (work.Budget) {
    int64_t claim = work.Budget->Limit();
    TImageIO probe;
    if (probe.ParamsFromStream(*work.Input, fileType) && probe.Params.Width > 0 &&
        probe.Params.Height > 0)
      claim = std::min(int64_t(probe.Params.Width) * probe.Params.Height, claim);
    work.Input->Seek(0);
    TEntryChannel* channel = work.Channel;
    if (!work.Budget->Acquire(claim, index, [channel] { return channel->Cancelled(); })) return;
    work.Claimed = claim;
  }

  work.Post([this, &io, &slots = *work.Holder.Extras, source, entry, index] {
    fWriter.SetIO(io);
    fWriter.BeginFile(source);
    ForEachExtraWriter(slots, [&](TOutputWriter& writer, std::size_t k) {
      writer.BeginFile(source);
      fExtraAnswers[k] = TFileAnswers();
    });
    fModel.BeginEntry(entry, index);
  });
  bool failed = false;
  bool keepDocument = true;
  for (int32_t frame = 0; frame < frames; ++frame) {
    if (work.Cancelled()) return;
    TFrameRecord frameRecord = record;
    frameRecord.Frame = frame;
    if (!ProcessFrame(work, index, output, frameRecord)) {
      failed = true;
      // A frame that cannot be read ends the file; the pages written before it stay. A
      // failed write or step discards the unfinished document.
      keepDocument = frameRecord.Code == bcLoadFailed || frameRecord.Code == bcFileNotFound;
      break;
    }
  }
  work.Call([&] {
    fWriter.SetIO(io);
    try {
      fWriter.EndFile(keepDocument);
    } catch (const EBatchError& e) {
      failed = true;
      fReport.Lines.push_back({source, -1, e.Code(), e.what(), e.Domain()});
    }
    ForEachExtraWriter(*work.Holder.Extras, [&](TOutputWriter& writer, std::size_t) {
      try {
        writer.EndFile(keepDocument);
      } catch (const EBatchError& e) {
        failed = true;
        fReport.Lines.push_back({source, -1, e.Code(), e.what(), e.Domain()});
      }
    });
    if (const std::string note = fModel.EndEntry(source); !note.empty())
      fReport.Lines.push_back({source, -1, bcWarning, note, "file"});
    if (failed) ++fReport.FilesFailed;
    if (!UsedLater(index, source)) {
      std::lock_guard lock(fCopiesLock);
      fCopies.erase(source);
    }
  });
  // The GIF reader keeps the composed canvas of the file for its next frame.
  if (fileType == iofGIF) IEClearGIFFrameCache();
  if (fileType == iofWEBP) IEClearWEBPFrameCache();
}

bool TBatchRunner::ProcessFrame(TEntryWork& work, std::size_t index, const std::string& output,
                                TFrameRecord& record) {
  const JobSettings& settings = *fSettings;
  const std::string domain = InputDomain(record.Format);
  TImageIO& io = *work.Holder.IO;
  TIEBitmap& bitmap = *work.Holder.Bitmap;
  work.Phase = phLoad;
  std::vector<TFrameRecord> extras;
  try {
    io.Params.SetImageIndex(record.Frame);
    if (!LoadFrame(work)) {
      if (!PathExists(work.InputName)) {
        FrameFailed(work, record, bcFileNotFound, "the file was removed during the run", "file");
      } else {
        const std::string reason =
            io.LastError().empty() ? "the frame could not be read" : io.LastError();
        FrameFailed(work, record, bcLoadFailed, reason, domain);
      }
      return false;
    }
    record.Loaded = true;
    record.Width = bitmap.Width();
    record.Height = bitmap.Height();
    // A reduced read is sized from the picture's full size.
    work.FastRead.FullSize(record.Width, record.Height);
    std::vector<TReportLine> warnings;
    for (const std::string& warning : io.Warnings()) {
      record.Warnings.push_back(warning);
      warnings.push_back({record.Source, record.Frame, bcWarning, warning, domain});
    }
    work.Post([this, warnings] {
      ++fReport.FramesLoaded;
      for (const TReportLine& line : warnings) {
        fReport.Lines.push_back(line);
        ++fReport.Warnings;
      }
    });

    work.Phase = phProcess;
    if (settings.ToSRGB)
      if (const std::string w = ConvertFrameToSRGB(bitmap, io.Params); !w.empty()) {
        record.Warnings.push_back(w);
        work.Post([this, line = TReportLine{record.Source, record.Frame, bcWarning, w, "colour"}] {
          fReport.Lines.push_back(line);
          ++fReport.Warnings;
        });
      }
    // A stored policy that does not read keeps nothing rather than everything.
    ApplyMetadataKeep(io.Params,
                      ParseMetadataKeep(settings.KeepMeta).value_or(TMetadataKeep::None()));
    ApplyBackgroundRules(work, record.Format);
    // The extra sizes come from the decoded frame, before it is resampled in place.
    SizeExtras(work, record, extras);
    SizeFrame(work, record);
    // With workers, a single-page output is encoded here, ahead of its turn, so that files
    // are encoded side by side; the turn writes the bytes. What fails here is raised where it
    // would have been raised without this.
    std::optional<TIEEncodedFile> encoded;
    std::exception_ptr optionsFailed;
    if (const int32_t type = EncodedAheadType(settings);
        type != 0 && work.Channel && !fOptions.DryRun &&
        (record.Resampled || settings.SaveAnyCase)) {
      encoded.emplace();
      try {
        ApplyOutputOptions(io, settings, false);
        EncodeAhead(io, type, *encoded);
      } catch (...) {
        optionsFailed = std::current_exception();
      }
    }
    // Names are given in list order: a template's running number and the rename policy
    // depend on the names given before.
    if (!work.Call([&] {
          record.Output = fModel.FramePath(output, record, io.Params.EXIF_DateTimeOriginal);
          for (std::size_t k = 0; k < extras.size(); ++k)
            extras[k].Output = fModel.FramePath(output, extras[k], io.Params.EXIF_DateTimeOriginal,
                                                fExtras[k].Suffix);
        }))
      return false;

    work.Phase = phWrite;
    // The JPEG quality is searched for only when the frame is about to be written.
    if (optionsFailed) std::rethrow_exception(optionsFailed);
    if (!encoded) ApplyOutputOptions(io, settings, false);
    if (record.Resampled || settings.SaveAnyCase) {
      // The write happens in the file's turn: its question, if any, comes in list order.
      const bool ran = work.Call([&] {
        WriteFrame(fWriter, io, bitmap, record, settings, encoded ? &*encoded : nullptr);
        if (record.Written) fModel.Written(record.Output);
        if (fFlags.CancelPressed) {
          fFlags.CancelPressed = false;
          StopNow();
        }
      });
      if (!ran) return false;
    } else {
      record.Skipped = srCondition;
    }
  } catch (const EBatchError& e) {
    FrameFailed(work, record, e.Code(), e.what(), e.Domain());
    return false;
  } catch (const std::bad_alloc&) {
    FrameFailed(work, record, bcOutOfMemory, "not enough memory for this image", domain);
    return false;
  } catch (const std::exception& e) {
    const TBatchCode code = work.Phase == phLoad    ? bcLoadFailed
                            : work.Phase == phWrite ? bcWriteFailed
                                                    : bcError;
    FrameFailed(work, record, code, e.what(),
                work.Phase == phWrite ? OutputFormatName(output) : domain);
    return false;
  } catch (...) {
    FrameFailed(work, record, bcError, "unexpected error", domain);
    return false;
  }
  work.Post([this, index, record] {
    if (record.Written) ++fReport.FramesWritten;
    if (record.Skipped == srKeptExisting) ++fReport.FramesKept;
    if (record.Skipped == srCondition) ++fReport.FramesNotSelected;
    if (record.Skipped == srStopped) ++fReport.FramesStopped;
    fList->SetState(index, FileListEntry::kStateDone);
    fHost.FrameDone(record);
  });
  return WriteExtras(work, record, extras);
}

void TBatchRunner::FrameFailed(TEntryWork& work, TFrameRecord& record, TBatchCode code,
                               const std::string& detail, const std::string& domain) {
  record.Code = code;
  record.Detail = detail;
  record.Written = false;
  work.Post([this, record, domain] {
    fReport.Lines.push_back({record.Source, record.Frame, record.Code, record.Detail, domain});
    fHost.FrameDone(record);
  });
}

bool TBatchRunner::LoadFrame(TEntryWork& work) {
  TImageIO& io = *work.Holder.IO;
  // Clearing the holder releases the previous frame's pixels, so that only one frame is
  // held while the next one is decoded.
  work.Holder.Bitmap->FreeImage();
  io.Params.RAW_UseCameraWB = true;
  io.Params.JPEG_EnableAdjustOrientation = fSettings->JPG_EAO;
  io.Params.RAW_HalfSize = fSettings->RAW_HalfSize;
  io.Params.RAW_UseEmbeddedPreview = fSettings->RAW_Preview;
  // A reduced read must serve the extra sizes too.
  std::vector<JobSettings> extraRules;
  if (fSettings->JPG_Fast)
    for (const TAlsoSize& extra : fExtras)
      extraRules.push_back(AlsoSizeSettings(*fSettings, extra));
  work.FastRead.Prepare(io.Params, *fSettings, extraRules);
  if (!work.Input) return false;
  io.Params.NativePixelFormat = fSettings->ToSRGB && ColourLoadKeepsCmyk(work.FileType);
  return io.LoadFromOpenFile(*work.Input, work.FileType, work.InputName);
}

namespace {

// Paints the pixels a GIF frame leaves transparent (alpha below 255) with `colour`. Opaque
// pixels keep theirs, also where a drawing uses the transparent or the background colour.
// The image ends in ie24RGB, as a colour replacement leaves it; the alpha plane stays.
void PaintTransparentPixels(TIEBitmap& bitmap, TRGB colour) {
  if (bitmap.IsEmpty()) return;
  if (bitmap.PixelFormat() != ie24RGB) bitmap.ConvertToPixelFormat(ie24RGB);
  const TIEBitmap* alpha = bitmap.GetAlphaChannelOpt();
  if (bitmap.PixelFormat() != ie24RGB || alpha == nullptr || alpha->Width() != bitmap.Width() ||
      alpha->Height() != bitmap.Height())
    return;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    auto* row = reinterpret_cast<TRGB*>(bitmap.ScanLine(y));
    const uint8_t* a = alpha->ScanLine(y);
    if (row == nullptr || a == nullptr) continue;
    for (int32_t x = 0; x < bitmap.Width(); ++x)
      if (a[x] != 255) row[x] = colour;
  }
}

}  // namespace

void TBatchRunner::ApplyBackgroundRules(TEntryWork& work, int32_t fileType) {
  TIOParams& p = work.Holder.IO->Params;
  TRGB& background = *work.Holder.Background;
  switch (fileType) {
    case iofGIF:
      if (!p.GIF_FlagTranspColor) {
        background = p.GIF_Background;
      } else {
        // Only what is transparent becomes white: replacing the background colour itself
        // would erase every drawing that uses it.
        background = kWhite;
        PaintTransparentPixels(*work.Holder.Bitmap, kWhite);
        p.GIF_Background = kWhite;
      }
      break;
    case iofCUR:
      background = p.CUR_Background;
      break;
    case iofICO:
      background = p.ICO_Background;
      break;
    case iofPNG:
      background = p.PNG_Background;
      break;
    case iofTGA:
      background = p.TGA_Background;
      break;
    default:
      break;
  }
}

void TBatchRunner::SizeFrame(TEntryWork& work, TFrameRecord& record) {
  const JobSettings& settings = *fSettings;
  TImageIO& io = *work.Holder.IO;
  TIEBitmap& bitmap = *work.Holder.Bitmap;
  const int32_t width = record.Width;
  const int32_t height = record.Height;
  record.Target = ComputeTargetSize(width, height, settings);
  if (settings.SizeMode == smPrintSize) {
    io.Params.SetDpi(settings.NewRes);
    io.Params.SetDpiX(settings.NewRes);
    io.Params.SetDpiY(settings.NewRes);
  }
  record.Resampled = false;
  // The frame keeps its size, and so its metadata too.
  if (KeepsSize(width, height, record.Target, settings)) return;
  if (settings.RemoveExif) io.Params.ResetInfo({});
  work.Post([this] { fHost.ProcessEvents(); });
  if (!ApplyCondition(width, height, settings)) return;
  const TargetSize size = ResampledSize(record.Target, width, height);
  // The global safety net, checked before anything is allocated, in a plan as in the run.
  if (!IEFrameSizeAllowed(size.Width, size.Height))
    throw EBatchError(bcOutOfMemory, IEFrameTooLargeMessage(size.Width, size.Height), "job");
  if (!fOptions.DryRun) {
    // Partly transparent pictures are resampled with colour weighted by alpha; a GIF's
    // transparent pixels were painted with the background on purpose, and keep it.
    const bool premultiplied = IEEffectiveFilter(settings.ZoomFilter) != rfNone &&
                               record.Format != iofGIF && IEPremultiplyAlpha(bitmap);
    work.Holder.Proc->Resample(record.Target.Width, record.Target.Height,
                               static_cast<TResampleFilter>(settings.ZoomFilter), false);
    if (premultiplied) IEUnpremultiplyAlpha(bitmap);
    // A resampler that could not allocate its result leaves the frame empty or unchanged.
    if (bitmap.IsEmpty() || bitmap.Width() != size.Width || bitmap.Height() != size.Height)
      throw EBatchError(bcOutOfMemory,
                        "not enough memory to resample to " + std::to_string(size.Width) + " x " +
                            std::to_string(size.Height) + " pixels",
                        "job");
    // Here, on the thread that resampled, so that -j N writes what -j 1 does.
    if (settings.Sharpen) IESharpenReduced(bitmap, width, height);
  }
  record.Resampled = true;
  work.Post([this] { ++fReport.FramesResampled; });
}

void TBatchRunner::SizeExtras(TEntryWork& work, const TFrameRecord& record,
                              std::vector<TFrameRecord>& extras) {
  const JobSettings& settings = *fSettings;
  TImageIO& io = *work.Holder.IO;
  TIEBitmap& bitmap = *work.Holder.Bitmap;
  const int32_t width = record.Width;
  const int32_t height = record.Height;
  for (std::size_t k = 0; k < fExtras.size(); ++k) {
    const JobSettings rule = AlsoSizeSettings(settings, fExtras[k]);
    TBatchExtraSlot& slot = *(*work.Holder.Extras)[k];
    TFrameRecord extra = record;
    extra.Warnings.clear();  // the frame's, reported with its main output
    extra.Extra = std::to_string(fExtras[k].Width) + "x" + std::to_string(fExtras[k].Height) + ":" +
                  fExtras[k].Suffix;
    extra.Target = ComputeTargetSize(width, height, rule);
    extra.Resampled = false;
    const bool resample =
        !KeepsSize(width, height, extra.Target, rule) && ApplyCondition(width, height, rule);
    TargetSize size;
    if (resample) {
      size = ResampledSize(extra.Target, width, height);
      if (!IEFrameSizeAllowed(size.Width, size.Height))
        throw EBatchError(bcOutOfMemory, IEFrameTooLargeMessage(size.Width, size.Height), "job");
    }
    if (!fOptions.DryRun) {
      const auto filter = static_cast<TResampleFilter>(rule.ZoomFilter);
      // Colour weighted by alpha (see SizeFrame) must not touch the decoded frame, which the
      // main output still needs: such a frame is copied first, as is one kept whole.
      const bool weighted = IEEffectiveFilter(rule.ZoomFilter) != rfNone &&
                            record.Format != iofGIF && bitmap.GetAlphaChannelOpt() != nullptr;
      const bool direct =
          resample && !weighted && (size.Width != bitmap.Width() || size.Height != bitmap.Height());
      TIEBitmap& copy = slot.Bitmap;
      copy.FreeImage();
      if (direct) {
        // Straight from the decoded frame: no second full-size copy is held.
        work.Holder.Proc->ResampleTo(&copy, size.Width, size.Height, filter, false);
      } else {
        copy.Assign(&bitmap);
        if (copy.Width() != bitmap.Width() || copy.Height() != bitmap.Height())
          throw EBatchError(bcOutOfMemory,
                            "not enough memory to copy the frame for its extra sizes", "job");
        if (resample) {
          const bool premultiplied = weighted && IEPremultiplyAlpha(copy);
          slot.Proc.Resample(extra.Target.Width, extra.Target.Height, filter, false);
          if (premultiplied) IEUnpremultiplyAlpha(copy);
        }
      }
      if (resample &&
          (copy.IsEmpty() || copy.Width() != size.Width || copy.Height() != size.Height))
        throw EBatchError(bcOutOfMemory,
                          "not enough memory to resample to " + std::to_string(size.Width) + " x " +
                              std::to_string(size.Height) + " pixels",
                          "job");
      slot.IO.Params = io.Params;
      slot.IO.Params.Attach(&copy, true);
    }
    if (resample) {
      if (rule.RemoveExif) slot.IO.Params.ResetInfo({});
      extra.Resampled = true;
      work.Post([this] { ++fReport.FramesResampled; });
    }
    extras.push_back(std::move(extra));
  }
}

bool TBatchRunner::WriteExtras(TEntryWork& work, const TFrameRecord& record,
                               std::vector<TFrameRecord>& extras) {
  // A file size to aim at is the main output's: the extra sizes are written at the quality.
  JobSettings settings = *fSettings;
  if (settings.JpegCompr == 2) settings.JpegCompr = 1;
  // "Cancel" at an overwrite question of the frame leaves its later outputs unasked.
  bool stopped = record.Skipped == srStopped;
  for (std::size_t k = 0; k < extras.size(); ++k) {
    TFrameRecord& extra = extras[k];
    TBatchExtraSlot& slot = *(*work.Holder.Extras)[k];
    work.Phase = phWrite;
    try {
      if (stopped) {
        extra.Skipped = srStopped;
      } else {
        ApplyOutputOptions(slot.IO, settings, false);
        if (extra.Resampled || settings.SaveAnyCase) {
          const bool ran = work.Call([&] {
            // Each size's document has its own overwrite answer for the file.
            TFileAnswers& answers = fExtraAnswers[k];
            const TFileAnswers main{fFlags.OverwriteConfirmedForFile, fFlags.SkipRestOfFile};
            fFlags.OverwriteConfirmedForFile = answers.OverwriteConfirmedForFile;
            fFlags.SkipRestOfFile = answers.SkipRestOfFile;
            const auto restore = [&] {
              answers = {fFlags.OverwriteConfirmedForFile, fFlags.SkipRestOfFile};
              fFlags.OverwriteConfirmedForFile = main.OverwriteConfirmedForFile;
              fFlags.SkipRestOfFile = main.SkipRestOfFile;
            };
            try {
              WriteFrame(*fExtraWriters[k], slot.IO, slot.Bitmap, extra, settings);
            } catch (...) {
              restore();
              throw;
            }
            restore();
            if (extra.Written) fModel.Written(extra.Output);
            if (fFlags.CancelPressed) {
              fFlags.CancelPressed = false;
              StopNow();
            }
          });
          if (!ran) return false;
        } else {
          extra.Skipped = srCondition;
        }
      }
    } catch (const EBatchError& e) {
      FrameFailed(work, extra, e.Code(), e.what(), e.Domain());
      return false;
    } catch (const std::bad_alloc&) {
      FrameFailed(work, extra, bcOutOfMemory, "not enough memory for this image", "job");
      return false;
    } catch (const std::exception& e) {
      FrameFailed(work, extra, bcWriteFailed, e.what(), OutputFormatName(extra.Output));
      return false;
    }
    if (extra.Skipped == srStopped) stopped = true;
    work.Post([this, extra] {
      if (extra.Written) ++fReport.FramesWritten;
      if (extra.Skipped == srKeptExisting) ++fReport.FramesKept;
      if (extra.Skipped == srCondition) ++fReport.FramesNotSelected;
      if (extra.Skipped == srStopped) ++fReport.FramesStopped;
      fHost.FrameDone(extra);
    });
  }
  return true;
}

void TBatchRunner::WriteFrame(TOutputWriter& writer, TImageIO& io, TIEBitmap& bitmap,
                              TFrameRecord& record, const JobSettings& settings,
                              const TIEEncodedFile* encoded) {
  writer.SetIO(io);
  TFrameWrite frame;
  frame.Encoded = encoded;
  frame.Path = record.Output;
  frame.FrameIndex = record.Frame;
  // A plan does not resample: the size it would write is worked out.
  const TargetSize size = fOptions.DryRun && record.Resampled
                              ? ResampledSize(record.Target, record.Width, record.Height)
                              : TargetSize{bitmap.Width(), bitmap.Height()};
  frame.Width = size.Width;
  frame.Height = size.Height;
  const bool jpeg = settings.Extension == "jpg";
  // WebP, AVIF, HEIC and JPEG XL qualities follow the JPEG rule too, and are searched the
  // same way.
  const bool webp = settings.Extension == "webp";
  const bool heif = SearchesHeifQuality(settings);
  const bool jxl = settings.Extension == "jxl";
  // A JPEG written as it was read can go into JPEG XL without a loss: its coded data is
  // recompressed, and the size is what it is.
  const bool recompress = jxl && settings.JXL_Recompress && record.Format == iofJPEG &&
                          !record.Resampled && !settings.JPG_EAO;
  const bool jxlSearched = jxl && !recompress && SearchesJxlSize(settings);
  const TJpegSizeFunction sizeAt = [&io, &settings, webp, heif, jxl](int32_t quality) {
    if (webp) return WebPSizeAtQuality(io, settings, quality);
    if (heif) return HeifSizeAtQuality(io, settings, quality);
    if (jxl) return JxlSizeAtQuality(io, settings, quality);
    return JpegSizeAtQuality(io, settings, quality);
  };
  TJpegSearch search;
  frame.BeforeSave = [&] {
    if (recompress) io.Params.JXL_RecompressFrom = ReadPathOf(record.Source);
    if (jpeg) {
      search = SearchJpegQuality(settings, sizeAt);
      io.Params.JPEG_Quality = search.Quality;
    } else if (webp) {
      search = SearchWebPQuality(settings, record.Frames, sizeAt);
      io.Params.WEBP_Quality = search.Quality;
    } else if (heif) {
      search = SearchJpegQuality(settings, sizeAt);
      SetHeifQuality(io.Params, settings, search.Quality);
    } else if (jxlSearched) {
      JobSettings rule = settings;
      rule.JpegQual = settings.JXL_Qual;
      search = SearchJpegQuality(rule, sizeAt);
      io.Params.JXL_Quality = search.Quality;
    } else {
      return;
    }
    record.Quality = search.Quality;
  };
  const TWriteResult result = writer.WriteOutput(frame);
  record.Written = result.Written;
  record.Skipped = result.Skipped;
  record.FileSize = result.FileSize;
  record.Uncertain = result.Uncertain;
  if (fOptions.DryRun && result.Written && (heif || jxlSearched))
    record.Uncertain += "the quality for the target size is searched when writing; ";
  if (fOptions.DryRun && result.Written && jpeg) {
    if (settings.JpegCompr == 2 && settings.JpegSize > 0)
      record.Uncertain += std::string(jxl ? "the JPEG XL" : "the JPEG") +
                          " quality for the target size is searched when writing; ";
    else
      record.Quality = jxl ? settings.JXL_Qual : settings.JpegQual;
  }
  if (fOptions.DryRun && result.Written && webp) {
    if (WebPQualityIsSearched(settings))
      record.Uncertain += "the WebP quality for the target size is searched when writing; ";
    else
      record.Quality = settings.WEBP_Qual > 0 ? settings.WEBP_Qual : settings.JpegQual;
  }
  if (!record.Uncertain.empty() && record.Uncertain.ends_with("; "))
    record.Uncertain.resize(record.Uncertain.size() - 2);
  if (search.Searched && result.Written && !search.Reached()) {
    const int64_t size1 = search.Size;
    std::string detail = "quality " + std::to_string(search.Quality) + " gives " +
                         Kilobytes(size1) + ", not within 2 % of the " + Kilobytes(search.Target) +
                         " aimed at";
    if (search.Quality == kJpegSearchLow && size1 > search.Target) {
      // What the metadata takes: the same frame at the same quality without it.
      TIOParams kept = io.Params;
      io.Params.ResetInfo({});
      const int64_t bare = sizeAt(kJpegSearchLow);
      io.Params = std::move(kept);
      const int64_t metadata = size1 - bare;
      if (metadata >= search.Target)
        detail += "; the metadata alone takes " + Kilobytes(metadata) + ", more than the target";
      else if (metadata > 0)
        detail += "; the metadata takes " + Kilobytes(metadata) + " of it";
    } else if (search.Quality == kJpegSearchHigh) {
      detail += "; quality 100 is the highest";
    }
    fReport.Lines.push_back(
        {record.Source, record.Frame, bcTargetMissed, detail, OutputFormatName(record.Output)});
  }
  record.TargetBytes = search.Target;
}

bool TBatchRunner::OutputsAreInput(const std::string& source, const std::string& output,
                                   int32_t frames) const {
  const int32_t paths = IsMultiPageExtension(LowerExtension(output)) ? 1 : frames;
  for (int32_t frame = 0; frame < paths; ++frame)
    if (IsSameFile(source, FramePathFor(output, frame, frames))) return true;
  return false;
}

void TBatchRunner::EndOfRun() {
  const JobSettings& settings = *fSettings;
  fState = bsIdle;
  fHost.RunStateChanged(bsIdle);
  if (!settings.ProcessCompletedSound.empty()) {
    for (const std::string& folder : fOptions.SoundFolders) {
      const std::string sound = EnsureTrailingSeparator(folder) + settings.ProcessCompletedSound;
      if (PathExists(sound)) {
        fHost.PlaySound(sound);
        break;
      }
    }
  }
  // The child folder exists only below the inputs' folders; Path has none.
  std::string folder = settings.Path;
  if (settings.UseSourceFolder) {
    folder = fList->Count() > 0 ? EnsureTrailingSeparator(fList->Rows()[0].Directory) : "";
    if (settings.ChildFolder && !folder.empty()) folder += settings.ChildFolderName;
  }
  fReport.OutputFolder = folder;
  if (fHost.AskOpenOutputFolder(fHost.TranslateMessage("Process is completed."),
                                fHost.TranslateMessage("Would you like to open Output folder?"),
                                fReport))
    fHost.OpenFolder(folder);
  fList->ResetStates();
  {
    std::lock_guard lock(fCopiesLock);
    fCopies.clear();
  }
  fPlan.clear();
  fList = nullptr;
  fSettings = nullptr;
  fCoordinator = std::thread::id();
  fBusy = false;
}

void TBatchRunner::OnResampleProgress(int32_t percent) {
  if (percent == 0 || percent % 20 != 0) return;
  int32_t shown = fBarPosition.load();
  if (percent == shown || !fBarPosition.compare_exchange_strong(shown, percent)) return;
  fHost.ResampleProgress(percent);
}

}  // namespace quillmere
