#pragma once

// The only place that talks to libpng directly. Every call that can reach libpng's error
// callback goes through one small function below that owns its setjmp; those functions
// create no objects with destructors, so the callback's longjmp never crosses a C++ frame
// that needs unwinding. A failing call returns false and leaves libpng's message in the
// coder's record.

#include <csetjmp>
#include <cstdint>

#include <png.h>

namespace quillmere {

class TIEStream;

inline constexpr int kPngMessageLength = 200;

// Longest side libpng accepts on reading, and the limits of its ancillary-chunk handling:
// number of chunks kept and bytes for one decompressed chunk (a small zTXt could otherwise
// inflate to gigabytes).
inline constexpr uint32_t kPngMaxSide = 1u << 20;
inline constexpr uint32_t kPngMaxChunks = 1000;
inline constexpr png_alloc_size_t kPngMaxChunkBytes = 8'000'000;

struct TPngReader {
  png_structp png;
  png_infop info;
  jmp_buf jump;
  TIEStream* stream;
  // Bytes the stream holds from the signature on, bytes handed to libpng so far, and where
  // the next chunk header is due: every chunk's declared length is checked against what
  // is left before libpng sizes a buffer by it.
  int64_t available;
  int64_t delivered;
  int64_t nextChunk;
  // libpng reported "Extra compressed data": the load fails even when every row came.
  bool extraData;
  char message[kPngMessageLength];
};

// What the header holds; the pointers belong to libpng and live until PngReaderDestroy.
struct TPngHeader {
  png_uint_32 width;
  png_uint_32 height;
  int bitDepth;
  int colorType;
  int interlaceType;
  png_textp text;
  int textCount;
  bool hasBackground;
  png_color_16 background;
  png_uint_32 xPixelsPerMeter;  // 0 when the file states none in metres
  png_uint_32 yPixelsPerMeter;
  png_colorp palette;
  int paletteCount;
  bool hasTransparency;
  png_bytep transparency;  // palette images: alpha per entry
  int transparencyCount;
  png_bytep exif;  // eXIf contents (a TIFF structure), nullptr when absent
  png_uint_32 exifLength;
  png_bytep icc;  // iCCP profile, nullptr when absent
  png_uint_32 iccLength;
  double gamma;  // gAMA, 0 when absent
  bool hasChromaticities;
  double chromaticities[8];  // cHRM: white, red, green, blue x and y
  int srgbIntent;            // sRGB, -1 when absent
};

// Transformations of the rows read, in libpng's order.
struct TPngReadTransforms {
  bool swap16;
  bool expand;
  bool strip16;
  bool packing;
  bool grayToRGB;
  bool bgr;
  bool transparencyToAlpha;
};

// Reading. PngReaderCreate also attaches `stream` as the source; a short read, or a chunk
// that declares more bytes than the rest of the stream holds, ends the decoding like a
// libpng error.
bool PngReaderCreate(TPngReader& r, TIEStream& stream);
void PngReaderDestroy(TPngReader& r);
bool PngReadHeader(TPngReader& r, TPngHeader& header);
// Applies the transformations and reads the updated header: passes (1 or 7), channels and
// bytes per row of the rows that will come.
bool PngReadSetup(TPngReader& r, const TPngReadTransforms& t, int& passes, int& channels,
                  png_size_t& rowBytes);
bool PngReadRow(TPngReader& r, png_bytep row);
bool PngReadEnd(TPngReader& r);

struct TPngWriter {
  png_structp png;
  png_infop info;
  jmp_buf jump;
  TIEStream* stream;
  bool* aborting;
  bool failed;  // a short write happened; later output is dropped
  char message[kPngMessageLength];
};

// Everything written before the rows, in libpng's order.
struct TPngWriteSettings {
  png_uint_32 width;
  png_uint_32 height;
  int bitDepth;
  int colorType;
  int interlaceType;
  const png_color* palette;  // colour type 3
  int paletteCount;
  const png_byte* transparency;
  int transparencyCount;
  png_uint_32 xPixelsPerMeter;
  png_uint_32 yPixelsPerMeter;
  int filters;
  png_color_16 background;
  int compressionLevel;
  bool bgr;
  png_textp text;
  int textCount;
  const png_byte* icc;  // iCCP profile when iccLength > 0
  png_uint_32 iccLength;
  const png_byte* exif;  // eXIf contents (a TIFF structure) when exifLength > 0
  png_uint_32 exifLength;
};

// Writing. False from PngWriterCreate means libpng could not be set up at all.
bool PngWriterCreate(TPngWriter& w, TIEStream& stream, bool& aborting);
void PngWriterDestroy(TPngWriter& w);
bool PngWriteHeader(TPngWriter& w, const TPngWriteSettings& s, int& passes);
bool PngWriteRow(TPngWriter& w, png_bytep row);
bool PngWriteEnd(TPngWriter& w);

}  // namespace quillmere
