#include "job/batch_runner.h"

#include <exception>
#include <new>

#include "imageio/coders.h"
#include "imageio/file_formats.h"
#include "imageio/gif/gif_io.h"
#include "job/batch_files.h"
#include "job/target_size.h"

namespace quillmere {

namespace {

constexpr TRGB kWhite{255, 255, 255};

std::string InputDomain(int32_t fileType) {
  if (const TIECoder* coder = IEFindCoder(fileType)) return coder->Name;
  return "file";
}

int32_t CountFramesOf(const std::string& path, int32_t fileType) {
  switch (fileType) {
    case iofTIFF:
      return EnumTIFFIm(path);
    case iofGIF:
      return EnumGIFIm(path);
    case iofDCX:
      return EnumDCXIm(path);
    case iofICO:
      return EnumICOIm(path);
    default:
      return IEGetFileFramesCount(path);
  }
}

}  // namespace

TBatchRunner::TBatchRunner(TBatchHost& host)
    : fHost(host), fIO(&fBitmap), fProc(&fBitmap), fWriter(fIO, host, fFlags, fReport) {
  fIO.AutoAdjustDPI = true;
  fProc.SetOnProgress([this](void*, int32_t percent) { OnResampleProgress(percent); });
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
  fBusy = true;
  fList = &list;
  fSettings = &settings;
  fOptions = options;
  fFlags = TRunFlags();
  fReport = TRunReport();
  fWriter.SetDryRun(options.DryRun);
  fWriter.BeginRun();
  fBarPosition = 0;
  fState = bsRunning;
  fHost.RunStateChanged(bsRunning);

  for (std::size_t i = 0; i < list.Count(); ++i) {
    fFlags.SkipRestOfFile = false;
    fFlags.OverwriteConfirmedForFile = false;
    if (i == 0 && !fOptions.DryRun && !settings.UseSourceFolder && !settings.Path.empty() &&
        !PathExists(settings.Path)) {
      // A folder that cannot be made is reported by each write that needs it.
      std::string ignored;
      CreateFolders(settings.Path, ignored);
    }
    fHost.ProcessEvents();
    // The front end may have edited the list meanwhile.
    if (i >= list.Count()) break;
    const FileListEntry entry = list.Rows()[i];
    if (fState == bsStopping) {
      ++fReport.FilesNotProcessed;
      continue;
    }
    if (entry.State == FileListEntry::kStateDone) continue;
    try {
      ProcessEntry(i, entry);
    } catch (const std::exception& e) {
      // Whatever escaped the per-frame handling still ends only this file.
      const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
      fWriter.EndFile(false);
      ++fReport.FilesFailed;
      fReport.Lines.push_back(
          {entry.FullPath(), -1, memory ? bcOutOfMemory : bcError, e.what(), "job"});
    }
  }
  EndOfRun();
  return true;
}

void TBatchRunner::Stop() {
  if (fState != bsRunning) return;
  fState = bsStopping;
  fReport.Stopped = true;
  fHost.RunStateChanged(bsStopping);
}

void TBatchRunner::ProcessEntry(std::size_t index, const FileListEntry& entry) {
  const JobSettings& settings = *fSettings;
  const std::string source = entry.FullPath();
  const std::string output = OutputPathFor(entry, settings);
  ++fReport.FilesProcessed;
  fHost.EntryStarted(index, fList->Count(), source);

  TFrameRecord record;
  record.Source = source;
  const int32_t fileType = FindFileFormat(source, false);
  if (fileType == 0) {
    std::string detail;
    const TBatchCode code = ClassifyUnrecognised(source, detail);
    if (code == bcNotAnImage)
      ++fReport.FilesNotImages;
    else
      ++fReport.FilesFailed;
    fReport.Lines.push_back({source, -1, code, detail, "file"});
    record.Code = code;
    record.Detail = detail;
    fHost.FrameDone(record);
    return;
  }
  int32_t frames = CountFramesOf(source, fileType);
  if (frames <= 0) frames = 1;
  record.Frames = frames;
  record.Format = fileType;

  // The copy keeps an input readable to its last frame when an output replaces it. The
  // same-folder mode always reads from one; any other mode when an output is this very file.
  std::string readPath = source;
  TTempFile copy;
  if (!fOptions.DryRun) {
    const bool outputIsInput = OutputsAreInput(source, output, frames);
    if (settings.UseSourceFolder || outputIsInput) {
      std::string error;
      copy = MakeTempCopy(source, error);
      if (!copy.Empty()) {
        readPath = copy.Path();
      } else if (outputIsInput) {
        ++fReport.FilesFailed;
        fReport.Lines.push_back({source, -1, bcCopyFailed, error, "file"});
        record.Code = bcCopyFailed;
        record.Detail = error;
        fHost.FrameDone(record);
        return;
      }
    }
  }

  fWriter.BeginFile(source);
  bool failed = false;
  bool keepDocument = true;
  for (int32_t frame = 0; frame < frames; ++frame) {
    TFrameRecord frameRecord = record;
    frameRecord.Frame = frame;
    if (!ProcessFrame(index, readPath, output, frameRecord)) {
      failed = true;
      // A frame that cannot be read ends the file; the pages written before it stay. A
      // failed write or step discards the unfinished document.
      keepDocument = frameRecord.Code == bcLoadFailed || frameRecord.Code == bcFileNotFound;
      break;
    }
  }
  try {
    fWriter.EndFile(keepDocument);
  } catch (const EBatchError& e) {
    failed = true;
    fReport.Lines.push_back({source, -1, e.Code(), e.what(), e.Domain()});
  }
  if (failed) ++fReport.FilesFailed;
  // The GIF reader keeps the composed canvas of the file for its next frame.
  if (fileType == iofGIF) IEClearGIFFrameCache();
}

bool TBatchRunner::ProcessFrame(std::size_t index, const std::string& readPath,
                                const std::string& output, TFrameRecord& record) {
  const JobSettings& settings = *fSettings;
  const std::string domain = InputDomain(record.Format);
  fPhase = phLoad;
  try {
    fIO.Params.SetImageIndex(record.Frame);
    if (!LoadFrame(readPath)) {
      if (!PathExists(readPath)) {
        FrameFailed(record, bcFileNotFound, "the file was removed during the run", "file");
      } else {
        const std::string reason =
            fIO.LastError().empty() ? "the frame could not be read" : fIO.LastError();
        FrameFailed(record, bcLoadFailed, reason, domain);
      }
      return false;
    }
    ++fReport.FramesLoaded;
    record.Loaded = true;
    record.Width = fBitmap.Width();
    record.Height = fBitmap.Height();

    fPhase = phProcess;
    ApplyBackgroundRules(record.Format);
    SizeFrame(record);
    record.Output = FramePathFor(output, record.Frame, record.Frames);

    fPhase = phWrite;
    // The JPEG size search encodes the frame; a plan needs no quality.
    if (!fOptions.DryRun) ApplyOutputOptions(fIO, settings);
    if (record.Resampled || settings.SaveAnyCase)
      record.Written = fWriter.WriteOutput(record.Output, record.Frame);
    if (fFlags.CancelPressed) {
      fFlags.CancelPressed = false;
      Stop();
    }
  } catch (const EBatchError& e) {
    FrameFailed(record, e.Code(), e.what(), e.Domain());
    return false;
  } catch (const std::bad_alloc&) {
    FrameFailed(record, bcOutOfMemory, "not enough memory for this image", domain);
    return false;
  } catch (const std::exception& e) {
    const TBatchCode code = fPhase == phLoad    ? bcLoadFailed
                            : fPhase == phWrite ? bcWriteFailed
                                                : bcError;
    FrameFailed(record, code, e.what(), fPhase == phWrite ? OutputFormatName(output) : domain);
    return false;
  } catch (...) {
    FrameFailed(record, bcError, "unexpected error", domain);
    return false;
  }
  if (record.Written) ++fReport.FramesWritten;
  fList->SetState(index, FileListEntry::kStateDone);
  fHost.FrameDone(record);
  return true;
}

void TBatchRunner::FrameFailed(TFrameRecord& record, TBatchCode code, const std::string& detail,
                               const std::string& domain) {
  record.Code = code;
  record.Detail = detail;
  record.Written = false;
  fReport.Lines.push_back({record.Source, record.Frame, code, detail, domain});
  fHost.FrameDone(record);
}

bool TBatchRunner::LoadFrame(const std::string& path) {
  // Clearing the holder releases the previous frame's pixels, so that only one frame is
  // held while the next one is decoded.
  fBitmap.FreeImage();
  fIO.Params.RAW_UseCameraWB = true;
  fIO.Params.JPEG_EnableAdjustOrientation = fSettings->JPG_EAO;
  if (FindFileFormat(path, false) == 0) return false;
  return fIO.LoadFromFileAuto(path);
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

void TBatchRunner::ApplyBackgroundRules(int32_t fileType) {
  TIOParams& p = fIO.Params;
  switch (fileType) {
    case iofGIF:
      if (!p.GIF_FlagTranspColor) {
        fBackground = p.GIF_Background;
      } else {
        // Only what is transparent becomes white: replacing the background colour itself
        // would erase every drawing that uses it.
        fBackground = kWhite;
        PaintTransparentPixels(fBitmap, kWhite);
        p.GIF_Background = kWhite;
      }
      break;
    case iofCUR:
      fBackground = p.CUR_Background;
      break;
    case iofICO:
      fBackground = p.ICO_Background;
      break;
    case iofPNG:
      fBackground = p.PNG_Background;
      break;
    case iofTGA:
      fBackground = p.TGA_Background;
      break;
    default:
      break;
  }
}

void TBatchRunner::SizeFrame(TFrameRecord& record) {
  const JobSettings& settings = *fSettings;
  const int32_t width = record.Width;
  const int32_t height = record.Height;
  record.Target = ComputeTargetSize(width, height, settings);
  if (settings.SizeMode == smPrintSize) {
    fIO.Params.SetDpi(settings.NewRes);
    fIO.Params.SetDpiX(settings.NewRes);
    fIO.Params.SetDpiY(settings.NewRes);
  }
  record.Resampled = false;
  // The frame keeps its size, and so its metadata too.
  if (KeepsSize(width, height, record.Target, settings)) return;
  if (settings.RemoveExif) fIO.Params.ResetInfo({});
  fHost.ProcessEvents();
  if (!ApplyCondition(width, height, settings)) return;
  if (!fOptions.DryRun)
    fProc.Resample(record.Target.Width, record.Target.Height,
                   static_cast<TResampleFilter>(settings.ZoomFilter), false);
  record.Resampled = true;
  ++fReport.FramesResampled;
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
  if (fHost.AskOpenOutputFolder(fHost.TranslateMessage("Process is completed."),
                                fHost.TranslateMessage("Would you like to open Output folder?"),
                                fReport))
    fHost.OpenFolder(folder);
  fList->ResetStates();
  fList = nullptr;
  fSettings = nullptr;
  fBusy = false;
}

void TBatchRunner::OnResampleProgress(int32_t percent) {
  if (percent == 0 || percent % 20 != 0) return;
  int32_t shown = fBarPosition.load();
  if (percent == shown || !fBarPosition.compare_exchange_strong(shown, percent)) return;
  fHost.ResampleProgress(percent);
}

}  // namespace quillmere
