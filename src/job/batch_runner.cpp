#include "job/batch_runner.h"

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <new>
#include <system_error>

#include "imageio/coders.h"
#include "imageio/file_formats.h"
#include "imageio/gif/gif_io.h"
#include "imageio/webp/webp_io.h"
#include "imaging/global_settings.h"
#include "imaging/premultiply.h"
#include "imaging/resample.h"
#include "job/batch_files.h"
#include "job/colour_policy.h"
#include "job/metadata_policy.h"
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

// The absolute, lexically normal form of a path, for comparing names of files that do not
// exist (yet).
std::string NormalPath(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return (ec ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

}  // namespace

TBatchRunner::TBatchRunner(TBatchHost& host)
    : fHost(host), fIO(&fBitmap), fProc(&fBitmap), fWriter(fIO, host, fFlags, fReport) {
  fIO.AutoAdjustDPI = true;
  fProc.SetOnProgress([this](void*, int32_t percent) { OnResampleProgress(percent); });
  fWriter.SetBeforeReplace([this](const std::string& path) { ProtectInputsAt(path); });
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
  fList = &list;
  fSettings = &settings;
  fOptions = options;
  fFlags = TRunFlags();
  fReport = TRunReport();
  fWriter.SetDryRun(options.DryRun);
  fWriter.BeginRun();
  fBarPosition = 0;
  PlanInputs();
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
      // Every listed file is accounted for, also those the stop left alone.
      ++fReport.FilesNotProcessed;
      TFrameRecord record;
      record.Source = entry.FullPath();
      record.Skipped = srStopped;
      fHost.FrameDone(record);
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
  const auto copy = fCopies.find(source);
  return copy == fCopies.end() ? source : copy->second.Path();
}

bool TBatchRunner::UsedLater(std::size_t index, const std::string& source) const {
  const auto last = fLastUse.find(source);
  return last != fLastUse.end() && last->second > index;
}

void TBatchRunner::ProcessEntry(std::size_t index, const FileListEntry& entry) {
  const JobSettings& settings = *fSettings;
  const std::string source = entry.FullPath();
  const std::string output = OutputPathFor(entry, settings);
  fEntryIndex = index;
  fEntrySource = source;
  ++fReport.FilesProcessed;
  fHost.EntryStarted(index, fList->Count(), source);

  TFrameRecord record;
  record.Source = source;
  const auto skip = [&](TBatchCode code, const std::string& detail) {
    if (code == bcNotAnImage)
      ++fReport.FilesNotImages;
    else
      ++fReport.FilesFailed;
    fReport.Lines.push_back({source, -1, code, detail, "file"});
    record.Code = code;
    record.Detail = detail;
    fHost.FrameDone(record);
  };
  // An input protected earlier in the run is read from its copy: what lies at its path now
  // is an output of this run.
  if (fCopies.count(source) == 0) {
    const bool planned = index < fPlan.size() && fPlan[index].Source == source;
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
  const std::string detectPath = ReadPathOf(source);
  const int32_t fileType = FindFileFormat(detectPath, false);
  if (fileType == 0) {
    std::string detail;
    const TBatchCode code = ClassifyUnrecognised(detectPath, detail);
    skip(code, detail);
    return;
  }
  int32_t frames = CountFramesOf(detectPath, fileType);
  if (frames <= 0) frames = 1;
  record.Frames = frames;
  record.Format = fileType;

  // The copy keeps an input readable to its last frame when an output replaces it. The
  // same-folder mode always reads from one; any other mode when an output is this very file.
  if (!fOptions.DryRun && fCopies.count(source) == 0) {
    const bool outputIsInput = OutputsAreInput(source, output, frames);
    if (settings.UseSourceFolder || outputIsInput) {
      std::string error;
      TTempFile copy = MakeTempCopy(source, error);
      if (!copy.Empty()) {
        fCopies.emplace(source, std::move(copy));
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
    if (!ProcessFrame(index, output, frameRecord)) {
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
  if (!UsedLater(index, source)) fCopies.erase(source);
  // The GIF reader keeps the composed canvas of the file for its next frame.
  if (fileType == iofGIF) IEClearGIFFrameCache();
  if (fileType == iofWEBP) IEClearWEBPFrameCache();
}

bool TBatchRunner::ProcessFrame(std::size_t index, const std::string& output,
                                TFrameRecord& record) {
  const JobSettings& settings = *fSettings;
  const std::string domain = InputDomain(record.Format);
  fPhase = phLoad;
  try {
    // The write of an earlier frame may have made a copy of the input meanwhile.
    const std::string readPath = ReadPathOf(record.Source);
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
    for (const std::string& warning : fIO.Warnings()) {
      record.Warnings.push_back(warning);
      fReport.Lines.push_back({record.Source, record.Frame, bcWarning, warning, domain});
      ++fReport.Warnings;
    }

    fPhase = phProcess;
    if (settings.ToSRGB)
      if (const std::string w = ConvertFrameToSRGB(fBitmap, fIO.Params); !w.empty()) {
        record.Warnings.push_back(w);
        fReport.Lines.push_back({record.Source, record.Frame, bcWarning, w, "colour"});
        ++fReport.Warnings;
      }
    // A stored policy that does not read keeps nothing rather than everything.
    ApplyMetadataKeep(fIO.Params,
                      ParseMetadataKeep(settings.KeepMeta).value_or(TMetadataKeep::None()));
    ApplyBackgroundRules(record.Format);
    SizeFrame(record);
    record.Output = FramePathFor(output, record.Frame, record.Frames);

    fPhase = phWrite;
    // The JPEG quality is searched for only when the frame is about to be written.
    ApplyOutputOptions(fIO, settings, false);
    if (record.Resampled || settings.SaveAnyCase)
      WriteFrame(record);
    else
      record.Skipped = srCondition;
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
  if (record.Skipped == srKeptExisting) ++fReport.FramesKept;
  if (record.Skipped == srCondition) ++fReport.FramesNotSelected;
  if (record.Skipped == srStopped) ++fReport.FramesStopped;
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
  fIO.Params.RAW_HalfSize = fSettings->RAW_HalfSize;
  fIO.Params.RAW_UseEmbeddedPreview = fSettings->RAW_Preview;
  const int32_t fileType = FindFileFormat(path, false);
  if (fileType == 0) return false;
  fIO.Params.NativePixelFormat = fSettings->ToSRGB && ColourLoadKeepsCmyk(fileType);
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
  const TargetSize size = ResampledSize(record.Target, width, height);
  // The global safety net, checked before anything is allocated, in a plan as in the run.
  if (!IEFrameSizeAllowed(size.Width, size.Height))
    throw EBatchError(bcOutOfMemory, IEFrameTooLargeMessage(size.Width, size.Height), "job");
  if (!fOptions.DryRun) {
    // Partly transparent pictures are resampled with colour weighted by alpha; a GIF's
    // transparent pixels were painted with the background on purpose, and keep it.
    const bool premultiplied = IEEffectiveFilter(settings.ZoomFilter) != rfNone &&
                               record.Format != iofGIF && IEPremultiplyAlpha(fBitmap);
    fProc.Resample(record.Target.Width, record.Target.Height,
                   static_cast<TResampleFilter>(settings.ZoomFilter), false);
    if (premultiplied) IEUnpremultiplyAlpha(fBitmap);
    // A resampler that could not allocate its result leaves the frame empty or unchanged.
    if (fBitmap.IsEmpty() || fBitmap.Width() != size.Width || fBitmap.Height() != size.Height)
      throw EBatchError(bcOutOfMemory,
                        "not enough memory to resample to " + std::to_string(size.Width) + " x " +
                            std::to_string(size.Height) + " pixels",
                        "job");
  }
  record.Resampled = true;
  ++fReport.FramesResampled;
}

void TBatchRunner::WriteFrame(TFrameRecord& record) {
  const JobSettings& settings = *fSettings;
  TFrameWrite frame;
  frame.Path = record.Output;
  frame.FrameIndex = record.Frame;
  // A plan does not resample: the size it would write is worked out.
  const TargetSize size = fOptions.DryRun && record.Resampled
                              ? ResampledSize(record.Target, record.Width, record.Height)
                              : TargetSize{fBitmap.Width(), fBitmap.Height()};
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
  const TJpegSizeFunction sizeAt = [this, &settings, webp, heif, jxl](int32_t quality) {
    if (webp) return WebPSizeAtQuality(fIO, settings, quality);
    if (heif) return HeifSizeAtQuality(fIO, settings, quality);
    if (jxl) return JxlSizeAtQuality(fIO, settings, quality);
    return JpegSizeAtQuality(fIO, settings, quality);
  };
  TJpegSearch search;
  frame.BeforeSave = [&] {
    if (recompress) fIO.Params.JXL_RecompressFrom = ReadPathOf(record.Source);
    if (jpeg) {
      search = SearchJpegQuality(settings, sizeAt);
      fIO.Params.JPEG_Quality = search.Quality;
    } else if (webp) {
      search = SearchWebPQuality(settings, record.Frames, sizeAt);
      fIO.Params.WEBP_Quality = search.Quality;
    } else if (heif) {
      search = SearchJpegQuality(settings, sizeAt);
      SetHeifQuality(fIO.Params, settings, search.Quality);
    } else if (jxlSearched) {
      JobSettings rule = settings;
      rule.JpegQual = settings.JXL_Qual;
      search = SearchJpegQuality(rule, sizeAt);
      fIO.Params.JXL_Quality = search.Quality;
    } else {
      return;
    }
    record.Quality = search.Quality;
  };
  const TWriteResult result = fWriter.WriteOutput(frame);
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
      TIOParams kept = fIO.Params;
      fIO.Params.ResetInfo({});
      const int64_t bare = sizeAt(kJpegSearchLow);
      fIO.Params = std::move(kept);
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
  if (fHost.AskOpenOutputFolder(fHost.TranslateMessage("Process is completed."),
                                fHost.TranslateMessage("Would you like to open Output folder?"),
                                fReport))
    fHost.OpenFolder(folder);
  fList->ResetStates();
  fCopies.clear();
  fPlan.clear();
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
