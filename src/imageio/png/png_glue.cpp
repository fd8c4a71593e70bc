/*
 * Connects libpng to TIEStream for reading and writing PNG. The error callbacks copy libpng's
 * message into the TPngReader or TPngWriter record and longjmp to its jmp_buf, which the running
 * wrapper has just set, so that wrapper returns false. Reading runs PngReaderCreate,
 * PngReadHeader, PngReadSetup, PngReadRow for every row of every pass, PngReadEnd, then
 * PngReaderDestroy. ReadData counts delivered bytes to spot each chunk header and check its
 * declared length. Writing follows the same order; a short write sets failed and the caller's
 * aborting flag instead of raising a libpng error.
 */
#include "imageio/png/png_glue.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "imageio/stream.h"

namespace quillmere {

namespace {

// ReadError compares each message with this text to set extraData.
constexpr char kExtraData[] = "Extra compressed data";

void CopyMessage(char* to, png_const_charp message) {
  // Messages longer than 199 characters are cut and always terminated; a null message gives an
  // empty one.
  std::strncpy(to, message != nullptr ? message : "", kPngMessageLength - 1);
  to[kPngMessageLength - 1] = '\0';
}

// libpng must not regain control from its error handler, so the handler jumps back to the setjmp
// of the running wrapper instead of returning.
[[noreturn]] void ReadError(png_structp png, png_const_charp message) {
  auto* r = static_cast<TPngReader*>(png_get_error_ptr(png));
  CopyMessage(r->message, message);
  if (std::strcmp(r->message, kExtraData) == 0) r->extraData = true;
  std::longjmp(r->jump, 1);
}

[[noreturn]] void WriteError(png_structp png, png_const_charp message) {
  auto* w = static_cast<TPngWriter*>(png_get_error_ptr(png));
  CopyMessage(w->message, message);
  std::longjmp(w->jump, 1);
}

// Warnings are discarded and never reach message.
void Warning(png_structp, png_const_charp) {}

// A chunk header just read: its declared length (plus the CRC) must fit in what is left.
// libpng 1.6 allocates and clears a text chunk's declared length before reading it, so a
// 44-byte file could otherwise claim 2 GB.
void CheckChunkHeader(png_structp png, TPngReader& r, const png_byte* header) {
  // The first four header bytes are the big-endian length and the next four the type. int64 holds
  // any 32-bit length plus the CRC without overflow.
  const int64_t declared = int64_t{header[0]} << 24 | int64_t{header[1]} << 16 |
                           int64_t{header[2]} << 8 | int64_t{header[3]};
  // delivered already counts this header. In a 44-byte stream, the signature and the first header
  // give delivered 16 and left 28: a declared 13 needs 17 and passes, setting nextChunk to 33,
  // while a declared 100 fails.
  const int64_t left = r.available - r.delivered;
  if (declared + 4 > left) {
    char type[5];
    for (int i = 0; i < 4; ++i) {
      const png_byte c = header[4 + i];
      // Only ASCII letters are copied into the message; other type bytes show as '?'.
      type[i] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? static_cast<char>(c) : '?';
    }
    type[4] = '\0';
    char message[kPngMessageLength];
    std::snprintf(message, sizeof message,
                  "Chunk %s declares %lld bytes, more than the %lld left in the file", type,
                  static_cast<long long>(declared),
                  static_cast<long long>(std::max<int64_t>(left, 0)));
    png_error(png, message);
  }
  // The next header is due after the data and its 4-byte CRC.
  r.nextChunk = r.delivered + declared + 4;
}

void ReadData(png_structp png, png_bytep data, png_size_t length) {
  auto* r = static_cast<TPngReader*>(png_get_io_ptr(png));
  int64_t got = 0;
  // An exception from the stream is caught so that none passes through libpng's frames; it counts
  // as a short read.
  try {
    got = r->stream->Read(data, static_cast<int64_t>(length));
  } catch (...) {
    got = 0;
  }
  if (got != static_cast<int64_t>(length)) png_error(png, "The file is truncated");
  // Decided before delivered grows. The signature read at offset 0 is skipped because nextChunk
  // starts at 8, and an 8-byte read beginning exactly at nextChunk is taken as a chunk header.
  const bool header = r->delivered == r->nextChunk && length == 8;
  r->delivered += got;
  // libpng reads the signature and every chunk header in one call of 8 bytes each.
  if (header) CheckChunkHeader(png, *r, data);
}

void WriteData(png_structp png, png_bytep data, png_size_t length) {
  auto* w = static_cast<TPngWriter*>(png_get_io_ptr(png));
  // After a short write, every later call returns at once.
  if (w->failed) return;
  int64_t written = 0;
  try {
    written = w->stream->Write(data, static_cast<int64_t>(length));
  } catch (...) {
    written = 0;
  }
  // No png_error is raised, so the write wrappers still return true; callers learn of the failure
  // only through failed or aborting.
  if (written != static_cast<int64_t>(length)) {
    w->failed = true;
    if (w->aborting != nullptr) *w->aborting = true;
  }
}

void FlushData(png_structp) {}

}  // namespace

bool PngReaderCreate(TPngReader& r, TIEStream& stream) {
  r.info = nullptr;
  r.stream = &stream;
  // Measured from the current position, where the signature is expected.
  r.available = stream.Size() - stream.Position();
  r.delivered = 0;
  r.nextChunk = 8;  // after the signature
  r.extraData = false;
  r.message[0] = '\0';
  // &r becomes the error pointer that ReadError fetches.
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, ReadError, Warning);
  if (r.png == nullptr) return false;
  // Set before png_create_info_struct, which can reach the error callback. On a false return r.png
  // may already be set, and PngReaderDestroy still frees it.
  if (setjmp(r.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  r.info = png_create_info_struct(r.png);
  if (r.info == nullptr) return false;
  png_set_read_fn(r.png, &r, ReadData);
  png_set_user_limits(r.png, kPngMaxSide, kPngMaxSide);
  png_set_chunk_cache_max(r.png, kPngMaxChunks);
  png_set_chunk_malloc_max(r.png, kPngMaxChunkBytes);
  return true;
}

void PngReaderDestroy(TPngReader& r) {
  if (r.png != nullptr)
    png_destroy_read_struct(&r.png, r.info != nullptr ? &r.info : nullptr, nullptr);
  r.png = nullptr;
  r.info = nullptr;
}

bool PngReadHeader(TPngReader& r, TPngHeader& h) {
  // Each wrapper sets its own jump point, because a jmp_buf from a function that has already
  // returned cannot be jumped to.
  if (setjmp(r.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  png_read_info(r.png, r.info);
  png_get_IHDR(r.png, r.info, &h.width, &h.height, &h.bitDepth, &h.colorType, &h.interlaceType,
               nullptr, nullptr);
  // The defaults assigned before each getter stand when the file lacks that chunk.
  h.text = nullptr;
  h.textCount = 0;
  png_get_text(r.png, r.info, &h.text, &h.textCount);
  png_color_16p background = nullptr;
  h.hasBackground = png_get_bKGD(r.png, r.info, &background) != 0 && background != nullptr;
  // The background colour is copied by value, unlike the pointer fields.
  if (h.hasBackground) h.background = *background;
  h.xPixelsPerMeter = png_get_x_pixels_per_meter(r.png, r.info);
  h.yPixelsPerMeter = png_get_y_pixels_per_meter(r.png, r.info);
  h.palette = nullptr;
  h.paletteCount = 0;
  png_get_PLTE(r.png, r.info, &h.palette, &h.paletteCount);
  h.transparency = nullptr;
  h.transparencyCount = 0;
  h.hasTransparency = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
  if (h.hasTransparency)
    png_get_tRNS(r.png, r.info, &h.transparency, &h.transparencyCount, nullptr);
  h.exif = nullptr;
  h.exifLength = 0;
  png_get_eXIf_1(r.png, r.info, &h.exifLength, &h.exif);
  h.icc = nullptr;
  h.iccLength = 0;
  png_charp iccName = nullptr;
  int iccCompression = 0;
  png_get_iCCP(r.png, r.info, &iccName, &iccCompression, &h.icc, &h.iccLength);
  h.gamma = 0;
  if (png_get_valid(r.png, r.info, PNG_INFO_gAMA) != 0) png_get_gAMA(r.png, r.info, &h.gamma);
  double* c = h.chromaticities;
  // Both the valid flag and a nonzero getter result are needed.
  h.hasChromaticities =
      png_get_valid(r.png, r.info, PNG_INFO_cHRM) != 0 &&
      png_get_cHRM(r.png, r.info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0;
  h.srgbIntent = -1;
  if (png_get_valid(r.png, r.info, PNG_INFO_sRGB) != 0) png_get_sRGB(r.png, r.info, &h.srgbIntent);
  return true;
}

bool PngReadSetup(TPngReader& r, const TPngReadTransforms& t, int& passes, int& channels,
                  png_size_t& rowBytes) {
  if (setjmp(r.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  // The transformations are requested before png_read_update_info so that channels and rowBytes
  // describe the transformed rows. For example, 16-bit RGB with strip16 gives 3 channels and
  // rowBytes of width × 3.
  if (t.swap16) png_set_swap(r.png);
  if (t.expand) png_set_expand(r.png);
  if (t.strip16) png_set_strip_16(r.png);
  if (t.packing) png_set_packing(r.png);
  if (t.grayToRGB) png_set_gray_to_rgb(r.png);
  if (t.bgr) png_set_bgr(r.png);
  if (t.transparencyToAlpha) png_set_tRNS_to_alpha(r.png);
  // With interlace handling on, libpng expects PngReadRow height times per pass.
  passes = png_set_interlace_handling(r.png);
  png_read_update_info(r.png, r.info);
  channels = png_get_channels(r.png, r.info);
  rowBytes = png_get_rowbytes(r.png, r.info);
  return true;
}

bool PngReadRow(TPngReader& r, png_bytep row) {
  if (setjmp(r.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  // row must hold rowBytes bytes; nullptr asks for no separate display row.
  png_read_row(r.png, row, nullptr);
  return true;
}

bool PngReadEnd(TPngReader& r) {
  if (setjmp(r.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  // The chunks after the image data are read but, with no info structure, not stored.
  png_read_end(r.png, nullptr);
  return true;
}

bool PngWriterCreate(TPngWriter& w, TIEStream& stream, bool& aborting) {
  w.info = nullptr;
  w.stream = &stream;
  // WriteData writes this flag long after the call returns, so it must outlive the writer.
  w.aborting = &aborting;
  w.failed = false;
  w.message[0] = '\0';
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, WriteError, Warning);
  if (w.png == nullptr) return false;
  // As for reading: on a false return w.png may be set, and PngWriterDestroy frees it.
  if (setjmp(w.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  w.info = png_create_info_struct(w.png);
  if (w.info == nullptr) return false;
  png_set_write_fn(w.png, &w, WriteData, FlushData);
  // Any bitmap the system holds may be written.
  png_set_user_limits(w.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  return true;
}

void PngWriterDestroy(TPngWriter& w) {
  if (w.png != nullptr) png_destroy_write_struct(&w.png, w.info != nullptr ? &w.info : nullptr);
  w.png = nullptr;
  w.info = nullptr;
}

bool PngWriteHeader(TPngWriter& w, const TPngWriteSettings& s, int& passes) {
  if (setjmp(w.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  png_set_IHDR(w.png, w.info, s.width, s.height, s.bitDepth, s.colorType, s.interlaceType,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (s.paletteCount > 0) png_set_PLTE(w.png, w.info, s.palette, s.paletteCount);
  if (s.transparencyCount > 0)
    png_set_tRNS(w.png, w.info, s.transparency, s.transparencyCount, nullptr);
  // pHYs and bKGD are always written with whatever s holds; palette, tRNS and text are written
  // only when their counts are positive.
  png_set_pHYs(w.png, w.info, s.xPixelsPerMeter, s.yPixelsPerMeter, PNG_RESOLUTION_METER);
  png_set_filter(w.png, PNG_FILTER_TYPE_DEFAULT, s.filters);
  png_set_bKGD(w.png, w.info, &s.background);
  png_set_compression_level(w.png, s.compressionLevel);
  if (s.bgr) png_set_bgr(w.png);
  if (s.textCount > 0) png_set_text(w.png, w.info, s.text, s.textCount);
  // A profile libpng finds fault with is left out with a warning, not the whole file; an
  // sRGB profile is written as it is (libpng checks that once more when writing the chunks).
  png_set_benign_errors(w.png, 1);
  if (s.iccLength > 0) png_set_iCCP(w.png, w.info, "ICC profile", 0, s.icc, s.iccLength);
  // libpng's setter takes a non-const pointer.
  if (s.exifLength > 0) png_set_eXIf_1(w.png, w.info, s.exifLength, const_cast<png_bytep>(s.exif));
  png_write_info(w.png, w.info);
  // Benign errors are errors again for the rows and the end.
  png_set_benign_errors(w.png, 0);
  // With interlacing, each row is passed in once per pass.
  passes = png_set_interlace_handling(w.png);
  return true;
}

bool PngWriteRow(TPngWriter& w, png_bytep row) {
  if (setjmp(w.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  png_write_row(w.png, row);
  return true;
}

bool PngWriteEnd(TPngWriter& w) {
  if (setjmp(w.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  // Writes the chunks that follow the image data and the closing IEND chunk.
  png_write_end(w.png, nullptr);
  return true;
}

}  // namespace quillmere
