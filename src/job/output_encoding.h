#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "imageio/image_io.h"
#include "job/batch_files.h"
#include "job/batch_host.h"
#include "job/job_settings.h"
#include "job/output_naming.h"
#include "job/run_report.h"

namespace quillmere {

// The JPEG size search: start quality, bounds and the tolerance as a share of the target.
inline constexpr int32_t kJpegSearchStart = 80;
inline constexpr int32_t kJpegSearchLow = 1;
inline constexpr int32_t kJpegSearchHigh = 100;
inline constexpr double kJpegSizeTolerance = 0.02;

// The size in bytes of the current frame encoded as JPEG at a quality.
using TJpegSizeFunction = std::function<int64_t(int32_t quality)>;

// Copies the per-format options of `settings` into io.Params, in this order: the JPEG fields
// and then the quality (searched for "By Size" when `searchQuality`, else JpegQual until the
// search runs) when Extension is "jpg"; BMP, JPEG 2000, PCX and TIFF compression; the PNG
// fields and fixed depth when Extension is "png"; TGA compression; the WebP options, quality
// (searched as for JPEG when `searchQuality`) and animation timing when Extension is "webp";
// the AVIF or HEIC options (and quality, searched as for JPEG) when Extension is "avif" or
// "heic". Out-of-range indexes reach the writers as they are (they clamp), except a TIFF_Compr
// outside its items, which means uncompressed.
void ApplyOutputOptions(TImageIO& io, const JobSettings& settings, bool searchQuality = true);

// What the JPEG size search found.
struct TJpegSearch {
  bool Searched = false;  // "By Size" with a target: the frame was encoded to measure it
  int32_t Quality = 0;    // the quality to write
  int64_t Target = 0;     // bytes aimed at
  int64_t Size = -1;      // bytes at Quality, as measured; -1 when nothing was encoded
  int32_t Encodings = 0;  // encodings made; no quality is encoded twice
  // Size lies within the tolerance of Target.
  bool Reached() const;
};

// JpegQual "By Quality" (any JpegCompr other than 2) and also when JpegSize is 0 or less,
// which gives no target to search for; otherwise the quality whose size lies within 2 % of
// JpegSize x 1024 bytes, found from 80 by the bisection below. Each quality is measured at
// most once: a size asked for again is remembered.
TJpegSearch SearchJpegQuality(const JobSettings& settings, const TJpegSizeFunction& sizeAt);
int32_t JpegQualityForRun(const JobSettings& settings, const TJpegSizeFunction& sizeAt);
int32_t JpegQualityForRun(TImageIO& io, const JobSettings& settings);

// The WebP quality: WEBP_Qual when it is set; otherwise the JPEG rule, JpegQual or, for a
// lossy output "By Size" with a target, the quality found as for JPEG. The target of one
// frame of an animation of `frames` frames is that share of JpegSize x 1024 bytes, so that
// the file lands near the target.
TJpegSearch SearchWebPQuality(const JobSettings& settings, int32_t frames,
                              const TJpegSizeFunction& sizeAt);
// Whether SearchWebPQuality searches (encodes the frame) for these settings.
bool WebPQualityIsSearched(const JobSettings& settings);

// Encodes the current frame into memory as WebP with quality `quality`, the WebP options of
// `settings` and the metadata io.Params holds, and returns the byte count.
int64_t WebPSizeAtQuality(TImageIO& io, const JobSettings& settings, int32_t quality);

// The frame delay and loop count of a WebP animation from what the load of the frame left:
// a GIF's delay (hundredths; 10 ms or less shows as 100 ms) and repeat count (which does not
// count the first showing; one without the looping extension plays once), a WebP's own;
// 100 ms, forever otherwise.
void SetWebPAnimationTiming(TIOParams& params);

// Bisects between `low` and `high` until a quality lands within 2 % of `target` bytes or the
// midpoint stops moving; returns the last quality tried. A target of 0 or less returns the
// first midpoint.
int32_t BisectJpegQuality(int32_t low, int32_t high, int64_t target,
                          const TJpegSizeFunction& sizeAt);

// AVIF and HEIC outputs follow the JPEG rule for their quality: "By Size" (JpegCompr 2 with
// a JpegSize above 0) searches it as for JPEG, unless the output is lossless.
bool SearchesHeifQuality(const JobSettings& settings);
// Sets the quality of the AVIF or HEIC output that Extension names.
void SetHeifQuality(TIOParams& params, const JobSettings& settings, int32_t quality);
// The byte count of the current frame encoded into memory as the AVIF or HEIC output, with
// the options io.Params holds and quality `quality`.
int64_t HeifSizeAtQuality(TImageIO& io, const JobSettings& settings, int32_t quality);

// The longest side a written file type can hold: JPEG 65500 (the codec's limit), GIF and TGA
// 65535 (16-bit fields), WebP 16383 (14-bit fields); 0 for no limit below the 32-bit range.
int32_t OutputMaxSide(int32_t fileType);

// Encodes the current frame into memory with quality `quality`, the JPEG options of
// `settings` and the metadata io.Params holds, and returns the byte count.
int64_t JpegSizeAtQuality(TImageIO& io, const JobSettings& settings, int32_t quality);

// The same for JPEG XL at a JXL_Quality, with the JPEG XL options of `settings`; the lossless
// recompression of a JPEG is not used while measuring.
int64_t JxlSizeAtQuality(TImageIO& io, const JobSettings& settings, int32_t quality);

// Whether the frame goes through the size search as JPEG XL: "By Size" with a target, JPEG XL
// output and not lossless.
bool SearchesJxlSize(const JobSettings& settings);

// The name of the writer a path's extension selects ("JPEG", "PNG"), for messages; the
// upper-case extension when the format has no coder entry.
std::string OutputFormatName(const std::string& path);

// "Quillmere", its version and, when the build names one, its web site:
// "Quillmere 0.1.0.0, https://host".
std::string PdfProducer();
// A4 in points: portrait for a frame taller than wide, landscape otherwise.
void SetPdfPaper(TIOParams& params, int32_t frameWidth, int32_t frameHeight);

// The file type a frame of this run's output is encoded to on the worker that sized it, ahead
// of its turn, so that files are encoded side by side; 0 when it is encoded at its turn as
// before: documents built page by page, qualities searched for a size (they encode at the
// turn), a JPEG XL that may recompress its input (read at the turn), and the formats that
// store pixels much as they are, whose encoding costs little and whose bytes would double
// what a waiting frame holds.
int32_t EncodedAheadType(const JobSettings& settings);
// Encodes the current frame as TOutputWriter::WriteOutput would for a single-page output of
// `fileType`, with io.Params as ApplyOutputOptions(io, settings, false) left them.
void EncodeAhead(TImageIO& io, int32_t fileType, TIEEncodedFile& encoded);

// One frame to be written.
struct TFrameWrite {
  std::string Path;
  int32_t FrameIndex = 0;
  // The frame's size as it will be written (in a plan, the size it would have).
  int32_t Width = 0;
  int32_t Height = 0;
  // Runs after the checks and the overwrite answer, right before the frame is encoded; a
  // dry run never calls it. The JPEG size search goes here, so that a frame that is not
  // written is never searched for.
  std::function<void()> BeforeSave;
  // The frame encoded ahead (see EncodeAhead), written in place of encoding it; null when it
  // is encoded here.
  const TIEEncodedFile* Encoded = nullptr;
};

struct TWriteResult {
  bool Written = false;  // written (in a dry run: would be)
  TSkipReason Skipped = srNone;
  int64_t FileSize = -1;  // bytes of a written single-page file
  // In a dry run, what could not be checked without writing; empty when nothing.
  std::string Uncertain;
};

// Writes the frames of the run's input files. Single-page outputs are replaced atomically by
// the format layer. A multi-page output (GIF, TIFF, DCX, PDF, PostScript) is built in a
// temporary file beside it and moved into place at the end of its input, so a failure
// leaves neither a partial file nor a damaged old one. The pages are added to it by name, so
// it has one until then (registered for removal by a terminating signal). Failures raise
// EBatchError.
class TOutputWriter {
 public:
  TOutputWriter(TImageIO& io, TBatchHost& host, TRunFlags& flags, TRunReport& report)
      : fIO(&io), fHost(host), fFlags(flags), fReport(report) {}
  TOutputWriter(const TOutputWriter&) = delete;
  TOutputWriter& operator=(const TOutputWriter&) = delete;

  // Plan only: answers as a run would, but writes nothing; outputs planned earlier in the
  // run count as existing.
  void SetDryRun(bool dryRun) { fDryRun = dryRun; }
  // Called with an output's path once it may be written and before anything is written
  // to it (for a multi-page output: before its first page), also in a dry run.
  void SetBeforeReplace(std::function<void(const std::string& path)> hook) {
    fBeforeReplace = std::move(hook);
  }
  // The I/O component whose image the next calls write (each worker of a run has its own).
  void SetIO(TImageIO& io) { fIO = &io; }
  // Forgets the outputs of an earlier run.
  void BeginRun();
  // Keeps the outputs of the run in one record with `other`, so that each writer knows what
  // the other wrote (the writers of a run's extra sizes share the main one's).
  void ShareOutputsWith(const TOutputWriter& other) { fWrittenBy = other.fWrittenBy; }
  // Before the first frame of each input file.
  void BeginFile(const std::string& source);
  // Writes the current frame to frame.Path, asking before an existing file is replaced.
  // Before anything is encoded, and in a dry run alike, checks what can be known without
  // writing: the folder can be made and written in, the build has a writer for the format
  // and for the page, and the format can hold the size. A failed check raises EBatchError
  // with the same text in a plan as in the run.
  TWriteResult WriteOutput(const TFrameWrite& frame);
  // After the last frame of the input: moves a multi-page output into place when `keep` and
  // pages were written, and discards it otherwise.
  void EndFile(bool keep);

 private:
  bool Exists(const std::string& path) const;
  bool Confirm(const std::string& path, int32_t frameIndex);
  void CheckPossible(const TFrameWrite& frame, const std::string& extension, bool firstPage,
                     std::string& uncertain) const;
  void WritePage(const std::string& path, const std::string& extension, int32_t frameIndex);
  // Raises the writer's failure for `path`; a message about `writtenAs` names `path`.
  void CheckWritten(const std::string& path, const std::string& writtenAs = {});
  // Completes the open PDF or PostScript document into its temporary file; raises
  // EBatchError when that fails.
  void CloseDocument(const std::string& path);
  void Written(const std::string& path, int32_t frameIndex);

  TImageIO* fIO;
  TBatchHost& fHost;
  TRunFlags& fFlags;
  TRunReport& fReport;
  bool fDryRun = false;
  std::function<void(const std::string& path)> fBeforeReplace;
  std::string fSource;
  // The multi-page output being built for the current input.
  std::string fDocumentPath;
  TTempFile fDocument;
  // "pdf" or "ps" while the format layer holds that document open.
  std::string fOpenDocument;
  int32_t fPages = 0;
  // Every output written (or planned) in this run, with the input it came from.
  std::shared_ptr<std::unordered_map<std::string, std::string>> fWrittenBy =
      std::make_shared<std::unordered_map<std::string, std::string>>();
};

}  // namespace quillmere
