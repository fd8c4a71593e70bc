#pragma once

// The only place that talks to libjpeg directly. Every call that can reach libjpeg's error
// exit goes through one small function below that owns its setjmp; those functions create
// no objects with destructors, so the error exit's longjmp never crosses a C++ frame that
// needs unwinding. A failing call returns false and leaves the reason in the error manager.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

namespace quillmere {

class TIEStream;

inline constexpr int kJpegStreamBufferSize = 65536;
// A sane progressive file has a few dozen scans; each scan revisits every block of the image,
// so an unbounded count lets a small hostile file keep the decoder busy for hours.
inline constexpr int kJpegMaxScans = 500;

struct TJpegErrorMgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  bool* aborting;  // set by the error exit unless abortingDisabled
  bool abortingDisabled;
  int errorCode;        // message code of the last error exit, -1 when none
  int lastWarningCode;  // message code of the last warning, 0 when none
  char message[JMSG_LENGTH_MAX];
  char firstWarning[JMSG_LENGTH_MAX];  // text of the first warning, empty when none
};

struct TJpegSource {
  jpeg_source_mgr pub;
  TIEStream* stream;
  bool* aborting;
  bool firstRead;
  bool atEnd;
  JOCTET buffer[kJpegStreamBufferSize];
};

struct TJpegDestination {
  jpeg_destination_mgr pub;
  TIEStream* stream;
  bool* aborting;
  bool failed;  // a short write happened; later output is dropped
  JOCTET buffer[kJpegStreamBufferSize];
};

struct TJpegDecoder {
  jpeg_decompress_struct cinfo;
  TJpegErrorMgr err;
  jpeg_progress_mgr progress;
  TJpegSource src;
  bool created;
};

struct TJpegEncoder {
  jpeg_compress_struct cinfo;
  TJpegErrorMgr err;
  TJpegDestination dest;
  bool created;
};

// Compression settings applied between creation and jpeg_start_compress, in libjpeg's order.
struct TJpegEncodeSettings {
  JDIMENSION width;
  JDIMENSION height;
  J_COLOR_SPACE inColorSpace;
  int inputComponents;
  J_COLOR_SPACE jpegColorSpace;
  uint16_t xDensity;
  uint16_t yDensity;
  J_DCT_METHOD dctMethod;
  bool optimizeCoding;
  int smoothingFactor;
  int quality;
  bool setLumaSampling;  // only then lumaH/lumaV replace the defaults
  int lumaH;
  int lumaV;
  bool forceJfifHeader;  // switch the JFIF header on where libjpeg would leave it off
  bool progressive;
};

// Decompression. JpegDecoderCreate also attaches `stream` as the source.
bool JpegDecoderCreate(TJpegDecoder& d, TIEStream& stream, bool& aborting);
void JpegDecoderDestroy(TJpegDecoder& d);
// Saves COM and APP0..APP15 up to `maxLength` bytes each, then reads the header.
bool JpegDecoderReadHeader(TJpegDecoder& d, unsigned int maxLength);
bool JpegDecoderStart(TJpegDecoder& d);
// Rows read (0 or 1), or -1 after an error exit.
int JpegDecoderReadRow(TJpegDecoder& d, JSAMPROW row);
bool JpegDecoderFinish(TJpegDecoder& d);

// Compression. JpegEncoderCreate also attaches `stream` as the destination.
bool JpegEncoderCreate(TJpegEncoder& e, TIEStream& stream, bool& aborting);
void JpegEncoderDestroy(TJpegEncoder& e);
bool JpegEncoderSetup(TJpegEncoder& e, const TJpegEncodeSettings& s);
bool JpegEncoderStart(TJpegEncoder& e);
bool JpegEncoderWriteMarker(TJpegEncoder& e, int type, const uint8_t* data, unsigned int length);
bool JpegEncoderWriteRow(TJpegEncoder& e, JSAMPROW row);
bool JpegEncoderFinish(TJpegEncoder& e);

}  // namespace quillmere
