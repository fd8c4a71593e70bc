#include "imageio/tiff/tiff_strip_encoder.h"

#include <tiffio.h>

#include <algorithm>

#include "imageio/tiff/tiff_glue.h"

namespace quillmere {

namespace {

// libtiff codes into its raw buffer and flushes it when full; a fixed size keeps memory flat
// however large the single strip gets.
constexpr tmsize_t kRawBufferSize = tmsize_t{1} << 20;

// The file libtiff believes it writes: the strip data, appended at the end while capturing,
// goes to the sink; the header and the directory are only counted.
class TSinkStream final : public TIEStream {
 public:
  explicit TSinkStream(TIEByteSink sink) : fSink(std::move(sink)) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    if (fCapturing) {
      // Strip data is only ever appended; anything else would mean the layout guessed here
      // is wrong and the page would get bytes that are not the strip.
      if (fPosition != fSize || !fSink(static_cast<const uint8_t*>(buffer), size_t(count))) {
        fFailed = true;
        return 0;
      }
    }
    fPosition += count;
    fSize = std::max(fSize, fPosition);
    return count;
  }
  bool Seek(int64_t position) override {
    if (position < 0) return false;
    fPosition = position;
    return true;
  }
  int64_t Position() const override { return fPosition; }
  int64_t Size() const override { return fSize; }
  bool Truncate(int64_t size) override {
    fSize = size;
    return true;
  }
  void Capture(bool on) { fCapturing = on; }
  bool Failed() const { return fFailed; }

 private:
  TIEByteSink fSink;
  int64_t fPosition = 0;
  int64_t fSize = 0;
  bool fCapturing = false;
  bool fFailed = false;
};

}  // namespace

struct TIEStripEncoder::TState {
  explicit TState(TIEByteSink sink) : stream(std::move(sink)), client(stream, 0) {}
  TSinkStream stream;
  TTiffClient client;
};

TIEStripEncoder::TIEStripEncoder(TIEStripCoding coding, int32_t width, int32_t height,
                                 int32_t bitsPerSample, int32_t samplesPerPixel, TIEByteSink sink)
    : fState(std::make_unique<TState>(std::move(sink))), fHeight(height) {
  const bool ccitt = coding != TIEStripCoding::lzw;
  if (width <= 0 || height <= 0 || (ccitt && (bitsPerSample != 1 || samplesPerPixel != 1))) {
    fError = "The image cannot be coded this way";
    return;
  }
  if (!fState->client.Open("w")) {
    fError = fState->client.ErrorOr("The coder could not be started");
    return;
  }
  TIFF* tif = fState->client.Handle();
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width));
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height));
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bitsPerSample));
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samplesPerPixel));
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
               samplesPerPixel == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
  switch (coding) {
    case TIEStripCoding::ccittG4:
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
      TIFFSetField(tif, TIFFTAG_GROUP4OPTIONS, 0);
      break;
    case TIEStripCoding::ccittG3TwoD:
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
      TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
      break;
    case TIEStripCoding::lzw:
      TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
      break;
  }
  if (TIFFWriteBufferSetup(tif, nullptr, kRawBufferSize) == 0) {
    fError = fState->client.ErrorOr("Out of memory");
    return;
  }
  fState->stream.Capture(true);
}

TIEStripEncoder::~TIEStripEncoder() {
  // Whatever libtiff writes while closing (its directory) is not part of the strip.
  fState->stream.Capture(false);
}

bool TIEStripEncoder::Add(const uint8_t* row) {
  if (!fError.empty()) return false;
  if (fRow >= fHeight) {
    fError = "More rows than the image has";
    return false;
  }
  // libtiff takes the row as writable but does not change it for these coders.
  if (TIFFWriteScanline(fState->client.Handle(), const_cast<uint8_t*>(row), uint32_t(fRow), 0) !=
          1 ||
      fState->stream.Failed()) {
    fError = fState->stream.Failed() ? "The coded data could not be written"
                                     : fState->client.ErrorOr("The row could not be coded");
    return false;
  }
  ++fRow;
  return true;
}

bool TIEStripEncoder::Finish() {
  if (!fError.empty()) return false;
  if (fRow != fHeight) {
    fError = "The image has fewer rows than declared";
    return false;
  }
  if (TIFFFlushData(fState->client.Handle()) != 1 || fState->stream.Failed()) {
    fError = fState->stream.Failed() ? "The coded data could not be written"
                                     : fState->client.ErrorOr("The coder could not finish");
    return false;
  }
  fState->stream.Capture(false);
  return true;
}

}  // namespace quillmere
