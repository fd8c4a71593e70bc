// The EXIF (TIFF structure) parser on its own under libFuzzer: a block as a JPEG APP1 marker
// or a PNG eXIf chunk holds it, read with its thumbnail, then written again from the fields
// with the block as the stored original, as an output file gets it.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

#include "imageio/io_params.h"
#include "imageio/jpeg/exif.h"
#include "imaging/global_settings.h"

using namespace quillmere;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The thumbnail decoder allocates as the image readers do (see reader_fuzzer.cpp).
  IEGlobalSettings().MaxFramePixels = int64_t{1} << 24;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    TIOParams params;
    if (!LoadEXIFFromStandardBuffer(data, size, params, false, true)) return 0;
    SaveEXIFToStandardBuffer(params, 640, 480, std::span<const uint8_t>(data, size));
    // A changed orientation turns a kept thumbnail.
    params.EXIF_Orientation = params.EXIF_Orientation == 1 ? 6 : 1;
    SaveEXIFToStandardBuffer(params, 0, 0, std::span<const uint8_t>(data, size));
  } catch (const std::exception&) {
  }
  return 0;
}
