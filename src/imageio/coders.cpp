/*
 * Builds a fixed table of format coders, one per file-type id, each a TIECoder record holding the
 * id, a display name, the read, header-read, frame-count, write, insert and append callbacks the
 * format offers, and, where set, the pixel formats listed for writing. Each small builder starts
 * from Entry and fills in only what its format supports; anything it leaves unset keeps TIECoder's
 * default. The table is built once, on the first lookup, and IEFindCoder searches it by id.
 * Lambdas adapt functions whose argument order, extra flags or return value differ from the shared
 * callback shapes.
 */
#include "imageio/coders.h"

#include <array>

#include "imageio/bmp/bmp_io.h"
#include "imageio/file_formats.h"
#include "imageio/gif/gif_io.h"
#include "imageio/heif/heif_io.h"
#include "imageio/ico/ico_io.h"
#include "imageio/jp2/jp2_io.h"
#include "imageio/jpeg/jpeg_io.h"
#include "imageio/jxl/jxl_io.h"
#include "imageio/pcx/pcx_io.h"
#include "imageio/pdf/pdf_io.h"
#include "imageio/png/png_io.h"
#include "imageio/pnm/pnm_io.h"
#include "imageio/ps/ps_writer.h"
#include "imageio/psd/psd_io.h"
#include "imageio/raw/raw_io.h"
#include "imageio/tga/tga_io.h"
#include "imageio/tiff/tiff_io.h"
#include "imageio/wbmp/wbmp_io.h"
#include "imageio/webp/webp_io.h"
#include "imaging/bitmap.h"

namespace quillmere {

namespace {

// Sets only the id and the name. Every builder starts here, and the formats listed in the table
// with no builder of their own get nothing more than this.
TIECoder Entry(int32_t fileType, const char* name) {
  TIECoder c;
  c.FileType = fileType;
  c.Name = name;
  return c;
}

TIECoder Jpeg() {
  TIECoder c = Entry(iofJPEG, "JPEG");
  // The reader takes an extra trailing flag, so the lambda fixes it to false to fit the shared
  // four-argument read shape.
  c.Read = [](TIEStream& s, TIEBitmap& b, TIOParams& p, TProgressRec& r) {
    ReadJpegStream(s, b, p, r, false);
  };
  c.ReadHeader = [](TIEStream& s, TIOParams& p, TProgressRec& r) {
    return ReadJpegHeader(s, p, r);
  };
  c.Write = WriteJpegStream;
  return c;
}

TIECoder Tiff() {
  TIECoder c = Entry(iofTIFF, "TIFF");
  c.Read = [](TIEStream& s, TIEBitmap& b, TIOParams& p, TProgressRec& r) {
    ReadTIFFStream(s, b, p, r, false);
  };
  c.ReadHeader = ReadTIFFHeader;
  c.CountFrames = TIFFEnumImages;
  c.Write = [](TIEStream& s, TIEBitmap& b, TIOParams& p, TProgressRec& r) {
    // Write and Insert call the same TIFF function, which takes its arguments in another order.
    // Write passes false and drops the result; Insert passes true and returns it.
    TIFFWriteStream(s, false, b, r, p);
  };
  c.Insert = [](TIEStream& s, TIEBitmap& b, TIOParams& p, TProgressRec& r) {
    return TIFFWriteStream(s, true, b, r, p);
  };
  c.WriteFormats = {ie1g, ie8p, ie8g, ie16g, ie24RGB, ieCMYK, ie48RGB};
  return c;
}

TIECoder Gif() {
  TIECoder c = Entry(iofGIF, "GIF");
  c.Read = [](TIEStream& s, TIEBitmap& b, TIOParams& p, TProgressRec& r) {
    SyncLoadFromStreamGIF(s, b, p, r);
  };
  // ReadGIFHeader takes no progress record, so the lambda accepts one and ignores it.
  c.ReadHeader = [](TIEStream& s, TIOParams& p, TProgressRec&) { return ReadGIFHeader(s, p); };
  c.CountFrames = [](TIEStream& s) { return EnumGIFIm(s); };
  c.Write = WriteGIFStream;
  c.Insert = InsertToStreamGIF;
  c.Append = AppendToStreamGIF;
  return c;
}

TIECoder Png() {
  TIECoder c = Entry(iofPNG, "PNG");
  c.Read = [](TIEStream& s, TIEBitmap& b, TIOParams& p, TProgressRec& r) {
    ReadPNGStream(s, b, p, false, r);
  };
  c.ReadHeader = ReadPNGHeader;
  c.Write = [](TIEStream& s, TIEBitmap& b, TIOParams& p, TProgressRec& r) {
    // The PNG writer gets the bitmap's alpha channel as a separate argument. That pointer may be
    // null when the image has no alpha.
    WritePNGStream(s, b, p, b.GetAlphaChannelOpt(), r);
  };
  return c;
}

TIECoder Bmp() {
  TIECoder c = Entry(iofBMP, "BMP");
  c.Read = ReadBMPStream;
  c.ReadHeader = [](TIEStream& s, TIOParams& p, TProgressRec& r) { return ReadBMPHeader(s, p, r); };
  // Inside WriteBMPStream, transparency handling is read from params.BMP_HandleTransparency, so
  // the BMP entry needs no flag of its own.
  c.Write = WriteBMPStream;
  return c;
}

TIECoder Ico() {
  TIECoder c = Entry(iofICO, "ICO");
  c.Read = [](TIEStream& s, TIEBitmap& b, TIOParams& p, TProgressRec& r) {
    // ICO and CUR share the reader, the header reader and the frame counter; the id passed in
    // tells them which kind of file it is.
    ICOReadStream(s, b, p, r, iofICO);
  };
  c.ReadHeader = [](TIEStream& s, TIOParams& p, TProgressRec& r) {
    return ICOReadHeader(s, p, r, iofICO);
  };
  c.CountFrames = [](TIEStream& s) { return EnumICOIm(s); };
  c.Write = WriteICOFileStream;
  c.WriteFormats = {ie1g, ie24RGB};
  return c;
}

// Unlike ICO, no Write is set, so CUR files can only be read.
TIECoder Cur() {
  TIECoder c = Entry(iofCUR, "CUR");
  c.Read = [](TIEStream& s, TIEBitmap& b, TIOParams& p, TProgressRec& r) {
    ICOReadStream(s, b, p, r, iofCUR);
  };
  c.ReadHeader = [](TIEStream& s, TIOParams& p, TProgressRec& r) {
    return ICOReadHeader(s, p, r, iofCUR);
  };
  c.CountFrames = [](TIEStream& s) { return EnumICOIm(s); };
  return c;
}

TIECoder Pcx() {
  TIECoder c = Entry(iofPCX, "PCX");
  c.Read = ReadPCXStream;
  c.ReadHeader = ReadPCXHeader;
  c.Write = WritePcxStream;
  c.WriteFormats = {ie1g, ie24RGB};
  return c;
}

// Multi-page PCX: a new file is an insert into an empty stream.
TIECoder Dcx() {
  TIECoder c = Entry(iofDCX, "DCX");
  c.Read = ReadDCXStream;
  c.ReadHeader = ReadDCXHeader;
  c.CountFrames = IEDCXCountStream;
  c.Write = [](TIEStream& s, TIEBitmap& b, TIOParams& p, TProgressRec& r) {
    // The lambda calls the insert function and drops whatever it returns.
    IEDCXInsertStream(s, b, p, r);
  };
  c.Insert = IEDCXInsertStream;
  c.WriteFormats = {ie1g, ie24RGB};
  return c;
}

TIECoder Tga() {
  TIECoder c = Entry(iofTGA, "TGA");
  c.Read = ReadTGAStream;
  c.ReadHeader = ReadTGAHeader;
  c.Write = WriteTGAStream;
  c.WriteFormats = {ie1g, ie24RGB};
  return c;
}

TIECoder Pnm() {
  TIECoder c = Entry(iofPXM, "PNM");
  c.Read = ReadPXMStream;
  c.ReadHeader = ReadPXMHeader;
  c.Write = PXMWriteStream;
  c.WriteFormats = {ie1g, ie24RGB, ie48RGB};
  return c;
}

TIECoder Wbmp() {
  TIECoder c = Entry(iofWBMP, "WBMP");
  c.Read = ReadWBMPStream;
  c.ReadHeader = ReadWBMPHeader;
  c.Write = WriteWBMPStream;
  c.WriteFormats = {ie1g};
  return c;
}

// The JP2 file and the bare codestream share their reader: it tells them apart by content.
TIECoder Jpeg2000(int32_t fileType, const char* name) {
  TIECoder c = Entry(fileType, name);
  c.Read = ReadJ2000Stream;
  c.ReadHeader = ReadJ2000Header;
  // Only iofJP2 passes true; any other id, J2K in this table, passes false.
  if (fileType == iofJP2)
    c.Write = [](TIEStream& s, TIEBitmap& b, TIOParams& p, TProgressRec& r) {
      WriteJ2000Stream(s, b, p, r, true);
    };
  else
    c.Write = [](TIEStream& s, TIEBitmap& b, TIOParams& p, TProgressRec& r) {
      WriteJ2000Stream(s, b, p, r, false);
    };
  c.WriteFormats = {ie1g, ie8g, ie16g, ie24RGB, ie48RGB};
  return c;
}

// One-page documents; the pages take 1-bit and 24-bit images and convert the others.
TIECoder PostScript() {
  TIECoder c = Entry(iofPS, "PostScript");
  c.Write = IEPostScriptSaveOneStep;
  return c;
}

TIECoder Pdf() {
  TIECoder c = Entry(iofPDF, "PDF");
  c.Write = WritePDFStream;
  return c;
}

// Every pixel format but ie32f is written as it is; the writer refuses ie32f itself.
TIECoder Psd() {
  TIECoder c = Entry(iofPSD, "PSD");
  c.Read = ReadPSDStream;
  c.ReadHeader = ReadPSDHeader;
  c.Write = WritePSDStream;
  return c;
}

// Still images and animations; an animation's frames are added one by one.
TIECoder WebP() {
  TIECoder c = Entry(iofWEBP, "WebP");
  c.Read = ReadWEBPStream;
  c.ReadHeader = ReadWEBPHeader;
  c.CountFrames = EnumWEBPIm;
  c.Write = WriteWEBPStream;
  c.Insert = InsertToStreamWEBP;
  c.WriteFormats = {ie24RGB};
  return c;
}

// HEVC and AV1 images share the container and its coder; the id picks the codec written.
template <int32_t kFileType>
TIECoder Heif(const char* name) {
  TIECoder c = Entry(kFileType, name);
  c.Read = ReadHEIFStream;
  c.ReadHeader = ReadHEIFHeader;
  c.CountFrames = HEIFCountFrames;
  // The check runs once, when the table is built. If it fails, Write stays unset and the format is
  // read-only for the whole run.
  if (HEIFCanEncode(kFileType)) {
    c.Write = [](TIEStream& s, TIEBitmap& b, TIOParams& p, TProgressRec& r) {
      // The id is a template argument, so the lambda can name it without capturing anything.
      WriteHEIFStream(s, b, p, r, kFileType);
    };
  }
  c.WriteFormats = {ie24RGB, ie48RGB};
  return c;
}

TIECoder JpegXL() {
  TIECoder c = Entry(iofJXL, "JPEG XL");
  c.Read = ReadJXLStream;
  c.ReadHeader = ReadJXLHeader;
  c.CountFrames = JXLEnumImages;
  c.Write = WriteJXLStream;
  c.WriteFormats = {ie8g, ie16g, ie24RGB, ie48RGB};
  return c;
}

TIECoder CameraRaw() {
  TIECoder c = Entry(iofRAW, "camera raw");
  c.Read = ReadRAWStream;
  c.ReadHeader = ReadRAWHeader;
  return c;
}

const auto& Coders() {
  // The table is a function-local static, so it is built on the first call and then kept. All ids
  // here are distinct. If an id appeared twice, IEFindCoder would only ever return the earlier
  // entry.
  static const std::array kCoders = {
      Tiff(),
      Gif(),
      Jpeg(),
      Pcx(),
      Bmp(),
      Ico(),
      Cur(),
      Png(),
      Entry(iofWMF, "WMF"),
      Entry(iofEMF, "EMF"),
      Tga(),
      Pnm(),
      Jpeg2000(iofJP2, "JP2"),
      Jpeg2000(iofJ2K, "J2K"),
      Wbmp(),
      PostScript(),
      Pdf(),
      Dcx(),
      CameraRaw(),
      Entry(iofBMPRAW, "raw bitmap"),
      Psd(),
      Entry(iofDICOM, "DICOM"),
      Entry(iofSVG, "SVG"),
      Heif<iofHEIF>("HEIF"),
      WebP(),
      Heif<iofAVIF>("AVIF"),
      JpegXL(),
  };
  return kCoders;
}

}  // namespace

// Linear search over the table. The pointer returned refers into the static table and stays valid
// for the rest of the program. An unknown id gives nullptr.
const TIECoder* IEFindCoder(int32_t fileType) {
  for (const TIECoder& c : Coders())
    if (c.FileType == fileType) return &c;
  return nullptr;
}

}  // namespace quillmere
