#include "imageio/coders.h"

#include <array>

#include "imageio/bmp/bmp_io.h"
#include "imageio/file_formats.h"
#include "imageio/gif/gif_io.h"
#include "imageio/ico/ico_io.h"
#include "imageio/jpeg/jpeg_io.h"
#include "imageio/jxl/jxl_io.h"
#include "imageio/pdf/pdf_io.h"
#include "imageio/png/png_io.h"
#include "imageio/ps/ps_writer.h"
#include "imageio/raw/raw_io.h"
#include "imageio/tiff/tiff_io.h"
#include "imaging/bitmap.h"

namespace quillmere {

namespace {

TIECoder Entry(int32_t fileType, const char* name) {
  TIECoder c;
  c.FileType = fileType;
  c.Name = name;
  return c;
}

TIECoder Jpeg() {
  TIECoder c = Entry(iofJPEG, "JPEG");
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
    WritePNGStream(s, b, p, b.GetAlphaChannelOpt(), r);
  };
  return c;
}

TIECoder Bmp() {
  TIECoder c = Entry(iofBMP, "BMP");
  c.Read = ReadBMPStream;
  c.ReadHeader = [](TIEStream& s, TIOParams& p, TProgressRec& r) { return ReadBMPHeader(s, p, r); };
  c.Write = WriteBMPStream;
  return c;
}

TIECoder Ico() {
  TIECoder c = Entry(iofICO, "ICO");
  c.Read = [](TIEStream& s, TIEBitmap& b, TIOParams& p, TProgressRec& r) {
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
  static const std::array kCoders = {
      Tiff(),
      Gif(),
      Jpeg(),
      Entry(iofPCX, "PCX"),
      Bmp(),
      Ico(),
      Cur(),
      Png(),
      Entry(iofWMF, "WMF"),
      Entry(iofEMF, "EMF"),
      Entry(iofTGA, "TGA"),
      Entry(iofPXM, "PNM"),
      Entry(iofJP2, "JP2"),
      Entry(iofJ2K, "J2K"),
      Entry(iofWBMP, "WBMP"),
      PostScript(),
      Pdf(),
      Entry(iofDCX, "DCX"),
      CameraRaw(),
      Entry(iofBMPRAW, "raw bitmap"),
      Entry(iofPSD, "PSD"),
      Entry(iofDICOM, "DICOM"),
      Entry(iofSVG, "SVG"),
      Entry(iofHEIF, "HEIF"),
      Entry(iofWEBP, "WebP"),
      JpegXL(),
  };
  return kCoders;
}

}  // namespace

const TIECoder* IEFindCoder(int32_t fileType) {
  for (const TIECoder& c : Coders())
    if (c.FileType == fileType) return &c;
  return nullptr;
}

}  // namespace quillmere
