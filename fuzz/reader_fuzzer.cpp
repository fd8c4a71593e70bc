// One image reader under libFuzzer, through the calls the batch makes for an input: the
// header read of --info, the frame count, then the load of the first and the last frame.
// QUILLMERE_FUZZ_FILE_TYPE names the reader; the bytes go to it whatever they look like, so
// that a mutation that breaks the signature still reaches the parser.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <vector>

#include "imageio/coders.h"
#include "imageio/file_formats.h"
#include "imageio/gif/gif_io.h"
#include "imageio/image_io.h"
#include "imageio/webp/webp_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

#ifndef QUILLMERE_FUZZ_FILE_TYPE
#error "QUILLMERE_FUZZ_FILE_TYPE must name the reader (an iof constant)"
#endif

using namespace quillmere;

namespace {

// Frames above this are real files with many pages, not a fault: the last one is still
// read, the ones between are not.
int32_t FrameCount(TIEStream& stream, int32_t fileType) {
  stream.Seek(0);
  if (const TIECoder* coder = IEFindCoder(fileType); coder && coder->CountFrames)
    return coder->CountFrames(stream);
  if (const TIEFileFormatInfo* row = IEFileFormatGetInfo(fileType); row && row->CountFunction)
    return row->CountFunction(stream);
  return 1;
}

void LoadFrame(TIEStream& stream, int32_t fileType, int32_t frame, uint32_t variant) {
  TIEBitmap bitmap;
  TImageIO io(&bitmap);
  // As the batch loads: square pixels, the camera's white balance.
  io.AutoAdjustDPI = true;
  io.Params.RAW_UseCameraWB = true;
  io.Params.SetImageIndex(frame);
  if (fileType == iofJPEG) {
    // The reduced scales and the orientation, chosen by the input's length so that every
    // seed keeps its meaning and each path is taken by part of the inputs.
    static constexpr TIOJPEGScale kScales[] = {ioJPEG_FULLSIZE, ioJPEG_HALF, ioJPEG_QUARTER,
                                               ioJPEG_EIGHTH};
    io.Params.JPEG_Scale = kScales[variant % 4];
    io.Params.JPEG_EnableAdjustOrientation = (variant / 4) % 2 == 0;
    io.Params.JPEG_GetExifThumbnail = (variant / 8) % 2 == 1;
  }
  stream.Seek(0);
  io.LoadFromStream(stream, fileType);
}

void RunOne(const uint8_t* data, size_t size) {
  int32_t fileType = QUILLMERE_FUZZ_FILE_TYPE;
  TIEMemoryStream stream(std::vector<uint8_t>(data, data + size));
  // One reader serves both JPEG 2000 forms; the content says which.
  if (fileType == iofJP2 && FindStreamFormat(stream) == iofJ2K) fileType = iofJ2K;

  // --info: the count and the header.
  const int32_t frames = std::max(1, FrameCount(stream, fileType));
  {
    TImageIO io;
    stream.Seek(0);
    io.ParamsFromStream(stream, fileType);
  }
  // The batch: the first and the last frame.
  const auto variant = static_cast<uint32_t>(size);
  LoadFrame(stream, fileType, 0, variant);
  if (frames > 1) LoadFrame(stream, fileType, frames - 1, variant);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Real frames may be large; the fuzzer looks for inputs whose cost does not follow their
  // data, so a smaller frame limit keeps honest large frames below its malloc limit while a
  // reader that ignores the limit still trips it.
  IEGlobalSettings().MaxFramePixels = int64_t{1} << 24;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    RunOne(data, size);
  } catch (const std::bad_alloc&) {
    // One above the fuzzer's malloc limit is reported before it fails; a smaller one that
    // fails is what the batch reports as "not enough memory" for the file.
  } catch (const std::exception&) {
    // The batch's own handling: an error for that file.
  }
  // Readers that keep decoded state between frames of one file.
  IEClearGIFFrameCache();
  IEClearWEBPFrameCache();
  return 0;
}
