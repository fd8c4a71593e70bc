/*
 * Adapts libjpeg to the program's streams and error reporting. The error manager records libjpeg's
 * messages instead of printing them, then longjmps back to the calling wrapper. The source manager
 * feeds the decoder from a TIEStream in kJpegStreamBufferSize blocks, and the destination manager
 * drains the encoder into one. Each exported wrapper arms the object's setjmp just before its
 * libjpeg calls, so an error exit comes back as a false or -1 return of that wrapper. Calls follow
 * libjpeg's order: Create, then ReadHeader, Start, one ReadRow per row and Finish, or Setup,
 * Start, markers, rows and Finish, with Destroy afterwards.
 */
#include "imageio/jpeg/jpeg_glue.h"

#include <csetjmp>
#include <cstring>

#include "imageio/stream.h"

namespace quillmere {

namespace {

// Add-on message code for the scan limit. InitErrorMgr makes it both the first and the last add-on
// code, so it maps to the single entry of kAddonMessages, whose %d takes msg_parm.i[0].
constexpr int kScanLimitMessage = 1000;
const char* const kAddonMessages[] = {"Too many scans in a progressive JPEG (more than %d)"};

// Formats the text while cinfo still holds the message parameters, records the code, and then
// jumps to the setjmp of whichever wrapper is running. It does not return to libjpeg.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<TJpegErrorMgr*>(cinfo->err);
  err->errorCode = err->pub.msg_code;
  (*err->pub.format_message)(cinfo, err->message);
  // JpegDecoderFinish sets abortingDisabled, so an error while finishing leaves the caller's flag
  // as it was.
  if (!err->abortingDisabled && err->aborting != nullptr) *err->aborting = true;
  std::longjmp(err->jump, 1);
}

// Warnings are counted for the caller; nothing goes to the terminal.
void EmitMessage(j_common_ptr cinfo, int msgLevel) {
  auto* err = reinterpret_cast<TJpegErrorMgr*>(cinfo->err);
  // Negative levels are warnings. Trace messages (level 0 and up) are dropped.
  if (msgLevel < 0) {
    // Only the first warning is formatted, so firstWarning keeps the earliest reason while
    // num_warnings keeps counting.
    if (err->pub.num_warnings == 0) (*err->pub.format_message)(cinfo, err->firstWarning);
    ++err->pub.num_warnings;
    err->lastWarningCode = err->pub.msg_code;
  }
}

// Replaces libjpeg's default, which writes to stderr.
void OutputMessage(j_common_ptr) {}

// Installs the handlers on top of libjpeg's standard manager. It must run before jpeg_create_*,
// which needs cinfo->err in place.
void InitErrorMgr(TJpegErrorMgr& err, bool& aborting) {
  jpeg_std_error(&err.pub);
  err.pub.error_exit = ErrorExit;
  err.pub.emit_message = EmitMessage;
  err.pub.output_message = OutputMessage;
  err.pub.addon_message_table = kAddonMessages;
  err.pub.first_addon_message = kScanLimitMessage;
  err.pub.last_addon_message = kScanLimitMessage;
  err.aborting = &aborting;
  err.abortingDisabled = false;
  err.errorCode = -1;
  err.lastWarningCode = 0;
  err.message[0] = '\0';
  err.firstWarning[0] = '\0';
}

// Installed as the decoder's progress monitor, which libjpeg calls periodically while it reads
// input. With kJpegMaxScans at 500, the 501st scan raises the add-on error "... more than 500".
void ScanLimitMonitor(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kJpegMaxScans) return;
  cinfo->err->msg_code = kScanLimitMessage;
  cinfo->err->msg_parm.i[0] = kJpegMaxScans;
  (*cinfo->err->error_exit)(cinfo);
}

TJpegSource* SourceOf(j_decompress_ptr cinfo) {
  return reinterpret_cast<TJpegSource*>(cinfo->src);
}

void InitSource(j_decompress_ptr) {}

// The stream is read in fixed blocks. At its end libjpeg gets an end-of-image marker, so a
// truncated file decodes to its end with a warning; an empty stream also sets aborting.
boolean FillInputBuffer(j_decompress_ptr cinfo) {
  TJpegSource* src = SourceOf(cinfo);
  int64_t got = 0;
  if (!src->atEnd) {
    try {
      got = src->stream->Read(src->buffer, kJpegStreamBufferSize);
    } catch (...) {
      got = 0;
    }
  }
  if (got <= 0) {
    // firstRead is still set only when nothing at all has been read, so only an empty stream sets
    // aborting.
    if (src->firstRead && src->aborting != nullptr) *src->aborting = true;
    src->atEnd = true;
    src->buffer[0] = 0xFF;
    src->buffer[1] = JPEG_EOI;
    got = 2;
    // Goes through EmitMessage, so the truncation is counted as a warning rather than ending the
    // decode.
    WARNMS(cinfo, JWRN_JPEG_EOF);
  }
  src->firstRead = false;
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = static_cast<size_t>(got);
  return TRUE;
}

// Skips more bytes than remain in the buffer by refilling block by block. For example, skipping
// 70000 bytes with 1000 buffered takes 1000, then a full 65536-byte block, and leaves the last
// 3464 bytes consumed from the next block.
void SkipInputData(j_decompress_ptr cinfo, long numBytes) {
  TJpegSource* src = SourceOf(cinfo);
  if (numBytes <= 0) return;
  while (numBytes > static_cast<long>(src->pub.bytes_in_buffer)) {
    numBytes -= static_cast<long>(src->pub.bytes_in_buffer);
    FillInputBuffer(cinfo);
    if (src->atEnd) return;  // keep the inserted end-of-image marker
  }
  src->pub.next_input_byte += numBytes;
  src->pub.bytes_in_buffer -= static_cast<size_t>(numBytes);
}

void TermSource(j_decompress_ptr) {}

TJpegDestination* DestOf(j_compress_ptr cinfo) {
  return reinterpret_cast<TJpegDestination*>(cinfo->dest);
}

// Once a write has fallen short, every later flush is a no-op, so the encoder finishes without
// touching the stream again.
void WriteOut(TJpegDestination* dest, size_t count) {
  if (dest->failed || count == 0) return;
  int64_t written = 0;
  try {
    written = dest->stream->Write(dest->buffer, static_cast<int64_t>(count));
  } catch (...) {
    written = 0;
  }
  // An exception counts as a short write: dest->failed and aborting are set, and libjpeg carries
  // on undisturbed.
  if (written != static_cast<int64_t>(count)) {
    dest->failed = true;
    if (dest->aborting != nullptr) *dest->aborting = true;
  }
}

void InitDestination(j_compress_ptr cinfo) {
  TJpegDestination* dest = DestOf(cinfo);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kJpegStreamBufferSize;
}

// libjpeg calls this only when the buffer is full, so the whole buffer is flushed regardless of
// free_in_buffer.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  TJpegDestination* dest = DestOf(cinfo);
  WriteOut(dest, kJpegStreamBufferSize);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kJpegStreamBufferSize;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  TJpegDestination* dest = DestOf(cinfo);
  // Flushes only the filled part. For example, with 60000 bytes still free, 5536 bytes are
  // written.
  WriteOut(dest, kJpegStreamBufferSize - dest->pub.free_in_buffer);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kJpegStreamBufferSize;
}

}  // namespace

bool JpegDecoderCreate(TJpegDecoder& d, TIEStream& stream, bool& aborting) {
  InitErrorMgr(d.err, aborting);
  d.cinfo.err = &d.err.pub;
  // Set before the setjmp, so a failure inside jpeg_create_decompress still leads
  // JpegDecoderDestroy to release the object.
  d.created = true;                           // destroying a half-created object is safe
  if (setjmp(d.err.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  jpeg_create_decompress(&d.cinfo);
  d.progress.progress_monitor = ScanLimitMonitor;
  d.cinfo.progress = &d.progress;
  d.src.pub.init_source = InitSource;
  d.src.pub.fill_input_buffer = FillInputBuffer;
  d.src.pub.skip_input_data = SkipInputData;
  d.src.pub.resync_to_restart = jpeg_resync_to_restart;
  d.src.pub.term_source = TermSource;
  d.src.pub.next_input_byte = nullptr;
  d.src.pub.bytes_in_buffer = 0;
  d.src.stream = &stream;
  d.src.aborting = &aborting;
  d.src.firstRead = true;
  d.src.atEnd = false;
  d.cinfo.src = &d.src.pub;
  return true;
}

void JpegDecoderDestroy(TJpegDecoder& d) {
  if (!d.created) return;
  jpeg_destroy_decompress(&d.cinfo);
  d.created = false;
}

bool JpegDecoderReadHeader(TJpegDecoder& d, unsigned int maxLength) {
  if (setjmp(d.err.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  // Saving must be requested before jpeg_read_header, because markers read before the request are
  // not kept.
  jpeg_save_markers(&d.cinfo, JPEG_COM, maxLength);
  for (int m = 0; m < 16; ++m) jpeg_save_markers(&d.cinfo, JPEG_APP0 + m, maxLength);
  // With TRUE, a tables-only stream with no image counts as an error exit, so only JPEG_HEADER_OK
  // is success.
  return jpeg_read_header(&d.cinfo, TRUE) == JPEG_HEADER_OK;
}

bool JpegDecoderStart(TJpegDecoder& d) {
  if (setjmp(d.err.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  return jpeg_start_decompress(&d.cinfo) != FALSE;
}

int JpegDecoderReadRow(TJpegDecoder& d, JSAMPROW row) {
  if (setjmp(d.err.jump) != 0) return -1;  // NOLINT(cert-err52-cpp)
  JSAMPROW rows[1] = {row};
  return static_cast<int>(jpeg_read_scanlines(&d.cinfo, rows, 1));
}

bool JpegDecoderFinish(TJpegDecoder& d) {
  // Set ahead of finishing, so a failure here is reported by the return value only.
  d.err.abortingDisabled = true;
  if (setjmp(d.err.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  return jpeg_finish_decompress(&d.cinfo) != FALSE;
}

bool JpegEncoderCreate(TJpegEncoder& e, TIEStream& stream, bool& aborting) {
  InitErrorMgr(e.err, aborting);
  e.cinfo.err = &e.err.pub;
  e.created = true;
  if (setjmp(e.err.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  jpeg_create_compress(&e.cinfo);
  e.dest.pub.init_destination = InitDestination;
  e.dest.pub.empty_output_buffer = EmptyOutputBuffer;
  e.dest.pub.term_destination = TermDestination;
  e.dest.stream = &stream;
  e.dest.aborting = &aborting;
  e.dest.failed = false;
  e.cinfo.dest = &e.dest.pub;
  return true;
}

void JpegEncoderDestroy(TJpegEncoder& e) {
  if (!e.created) return;
  jpeg_destroy_compress(&e.cinfo);
  e.created = false;
}

bool JpegEncoderSetup(TJpegEncoder& e, const TJpegEncodeSettings& s) {
  if (setjmp(e.err.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  jpeg_compress_struct& c = e.cinfo;
  c.image_width = s.width;
  c.image_height = s.height;
  c.in_color_space = s.inColorSpace;
  c.input_components = s.inputComponents;
  // in_color_space and input_components must be set before jpeg_set_defaults, which derives its
  // choices from them.
  jpeg_set_defaults(&c);
  // Setting the colour space rebuilds comp_info, so the sampling factors below must come after it.
  jpeg_set_colorspace(&c, s.jpegColorSpace);
  // Density unit 1 means dots per inch in JFIF, so xDensity and yDensity are written as DPI.
  c.density_unit = 1;
  c.X_density = s.xDensity;
  c.Y_density = s.yDensity;
  c.dct_method = s.dctMethod;
  c.optimize_coding = s.optimizeCoding ? TRUE : FALSE;
  c.smoothing_factor = s.smoothingFactor;
  jpeg_set_quality(&c, s.quality, TRUE);
  // Only the first component takes lumaH x lumaV. The next two are forced to 1 x 1, so for example
  // 2 x 2 gives chroma at half size in both directions.
  if (s.setLumaSampling && c.num_components >= 3) {
    c.comp_info[0].h_samp_factor = s.lumaH;
    c.comp_info[0].v_samp_factor = s.lumaV;
    for (int i = 1; i < 3; ++i) {
      c.comp_info[i].h_samp_factor = 1;
      c.comp_info[i].v_samp_factor = 1;
    }
  }
  if (s.forceJfifHeader) c.write_JFIF_header = TRUE;
  // Comes last, because the scan script it builds depends on the colour space and component count
  // set above.
  if (s.progressive) jpeg_simple_progression(&c);
  return true;
}

bool JpegEncoderStart(TJpegEncoder& e) {
  if (setjmp(e.err.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  jpeg_start_compress(&e.cinfo, TRUE);
  return true;
}

bool JpegEncoderWriteMarker(TJpegEncoder& e, int type, const uint8_t* data, unsigned int length) {
  if (setjmp(e.err.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  jpeg_write_marker(&e.cinfo, type, data, length);
  return true;
}

bool JpegEncoderWriteRow(TJpegEncoder& e, JSAMPROW row) {
  if (setjmp(e.err.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  JSAMPROW rows[1] = {row};
  jpeg_write_scanlines(&e.cinfo, rows, 1);
  return true;
}

bool JpegEncoderFinish(TJpegEncoder& e) {
  if (setjmp(e.err.jump) != 0) return false;  // NOLINT(cert-err52-cpp)
  jpeg_finish_compress(&e.cinfo);
  return true;
}

}  // namespace quillmere
