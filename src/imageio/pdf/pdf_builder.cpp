/*
 * Builds a PDF 1.4 document as a numbered object list, with each image's encoded bytes parked in
 * its own temporary file. AddPageWithImage sizes a page and fits the image into it, and AddPage
 * adds the content stream and the page dictionary. AddImage encodes an optional soft mask and the
 * image, registers both as XObjects in the one shared resources dictionary, and appends drawing
 * operators to the current page's content. SaveToStream fills the info dictionary and builds the
 * page tree, then writes every object in index order, then the cross-reference table from the
 * offsets recorded while writing, then the trailer.
 */
#include "imageio/pdf/pdf_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "imageio/jpeg/jpeg_io.h"
#include "imageio/pdf/parked_data.h"
#include "imageio/pdf/pdf_encoders.h"
#include "imageio/tiff/tiff_strip_encoder.h"
#include "imaging/bitmap.h"

namespace quillmere {

namespace {

std::string RandomId() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string id;
  // Each of the 32 characters takes the low four bits of one random_device draw, giving 128 random
  // bits in hex.
  for (int i = 0; i < 32; ++i) id += kHex[random() & 15];
  return id;
}

std::string Decimal(int64_t value) {
  return std::to_string(value);
}

// Writes the bytes of one encoded stream into parked data, remembering a failure.
class TParkedSink {
 public:
  explicit TParkedSink(TIEParkedData& parked) : fParked(parked) {}
  bool operator()(const uint8_t* data, size_t count) {
    // Once a write has failed, every later call refuses without writing, so Ok() stays false for
    // the rest of the stream.
    if (!fOk) return false;
    fOk = fParked.Stream().WriteAll(data, static_cast<int64_t>(count));
    return fOk;
  }
  bool Ok() const { return fOk; }

 private:
  TIEParkedData& fParked;
  bool fOk = true;
};

// Feeds rows to the filter the compression asks for.
class TRowEncoder {
 public:
  enum TKind { rkRaw, rkRunLength, rkG4, rkG3TwoD, rkLZW };
  TRowEncoder(TKind kind, int32_t width, int32_t height, bool oneBit, TIEParkedData& parked)
      : fKind(kind), fSink(parked), fRunLength(Sink()) {
    if (kind == rkG4 || kind == rkG3TwoD || kind == rkLZW) {
      const TIEStripCoding coding = kind == rkG4       ? TIEStripCoding::ccittG4
                                    : kind == rkG3TwoD ? TIEStripCoding::ccittG3TwoD
                                                       : TIEStripCoding::lzw;
      // The strip encoder gets the whole image geometry: 1 bit and 1 sample for bilevel rows, 8
      // bits and 3 samples for colour. RowEncoderKind picks the CCITT kinds only for 1-bit images,
      // while LZW serves both.
      fStrip = std::make_unique<TIEStripEncoder>(coding, width, height, oneBit ? 1 : 8,
                                                 oneBit ? 1 : 3, Sink());
    }
  }
  bool Add(const uint8_t* data, size_t count) {
    // The strip encoder derives the row length from the width, so count is not passed on this
    // path.
    if (fStrip) return fStrip->Add(data);
    if (fKind == rkRunLength) return fRunLength.Add(data, count);
    return fSink(data, count);
  }
  bool Finish() {
    if (fStrip) return fStrip->Finish();
    if (fKind == rkRunLength) return fRunLength.Finish();
    // Raw rows need no final flush, so the result is whether every write succeeded.
    return fSink.Ok();
  }
  // Why the data could not be written.
  std::string Error() const {
    // A failed write to the temporary file takes precedence over the strip encoder's own message.
    if (fStrip && !fSink.Ok()) return "Cannot write the image data to a temporary file";
    if (fStrip) return fStrip->Error();
    return "Cannot write the image data to a temporary file";
  }

 private:
  TIEByteSink Sink() {
    return [this](const uint8_t* d, size_t n) { return fSink(d, n); };
  }
  TKind fKind;
  TParkedSink fSink;
  TIERunLengthEncoder fRunLength;
  std::unique_ptr<TIEStripEncoder> fStrip;
};

TRowEncoder::TKind RowEncoderKind(TIOPDFCompression compression, bool oneBit) {
  // LZW is honoured for any depth, but the other compressions only for 1-bit images, so colour
  // falls back to raw rows; for example, ioPDF_G4FAX with a 24-bit image yields rkRaw.
  if (compression == ioPDF_LZW) return TRowEncoder::rkLZW;
  if (!oneBit) return TRowEncoder::rkRaw;
  switch (compression) {
    case ioPDF_RLE:
      return TRowEncoder::rkRunLength;
    case ioPDF_G4FAX:
      return TRowEncoder::rkG4;
    case ioPDF_G3FAX2D:
      return TRowEncoder::rkG3TwoD;
    default:
      return TRowEncoder::rkRaw;
  }
}

// The fax data codes the stored bits as they are (1 = white), so its black runs are white.
std::unique_ptr<TIEPDFDictionaryObject> FaxParameters(int32_t k, int32_t w, int32_t h) {
  // K follows the CCITTFaxDecode convention: EncodeImage passes -1 for pure two-dimensional G4
  // coding and 1 for mixed G3 2D coding. Columns and Rows must match the encoded image.
  auto parms = std::make_unique<TIEPDFDictionaryObject>();
  parms->Set("K", PdfInt(k));
  parms->Set("BlackIs1", PdfBool(true));
  parms->Set("Columns", PdfInt(w));
  parms->Set("Rows", PdfInt(h));
  parms->Set("EndOfLine", PdfBool(false));
  parms->Set("Uncompressed", PdfBool(true));
  parms->Set("EncodedByteAlign", PdfBool(false));
  parms->Set("EndOfBlock", PdfBool(false));
  return parms;
}

}  // namespace

int32_t IEPixelsToPdfPoints(int32_t pixels) {
  // Treats the image as 110 pixels per inch and converts to 72 points per inch; for example, 1100
  // pixels become 720 points and 55 pixels become 36.
  return static_cast<int32_t>(std::nearbyint(double(pixels) / 110.0 * 72.0));
}

TIEPDFBuilder::TIEPDFBuilder() {
  // The construction order makes the catalog, the resources and the info dictionary objects 1, 2
  // and 3. The XObject and ExtGState subdictionaries exist from the start, so later code casts and
  // fills them without checking.
  auto catalog = std::make_unique<TIEPDFDictionaryObject>();
  catalog->Set("Type", PdfName("Catalog"));
  fCatalog = AddObject(std::move(catalog));

  auto resources = std::make_unique<TIEPDFDictionaryObject>();
  auto procSet = std::make_unique<TIEPDFArrayObject>();
  procSet->Add(PdfName("PDF"));
  procSet->Add(PdfName("ImageB"));
  resources->Set("ProcSet", std::move(procSet));
  resources->Set("XObject", std::make_unique<TIEPDFDictionaryObject>());
  resources->Set("Font", std::make_unique<TIEPDFDictionaryObject>());
  resources->Set("ExtGState", std::make_unique<TIEPDFDictionaryObject>());
  fResources = AddObject(std::move(resources));

  fInfo = AddObject(std::make_unique<TIEPDFDictionaryObject>());
}

TIEPDFBuilder::~TIEPDFBuilder() = default;

template <typename T>
T* TIEPDFBuilder::AddObject(std::unique_ptr<T> object) {
  // The raw pointer is taken before the move into fObjects, which owns every object. Index becomes
  // the new list size, so an object's number is its position plus one and objects must never be
  // removed or reordered.
  T* raw = object.get();
  fObjects.push_back(std::move(object));
  raw->Index = static_cast<int32_t>(fObjects.size());
  return raw;
}

int32_t TIEPDFBuilder::AddPage(int32_t paperWidth, int32_t paperHeight) {
  // The content stream is added before its page, so it gets the lower object number.
  TIEPDFStreamObject* content = AddObject(std::make_unique<TIEPDFStreamObject>());
  auto page = std::make_unique<TIEPDFDictionaryObject>();
  page->Set("Type", PdfName("Page"));
  page->Set("Resources", PdfRef(fResources->Index));
  auto box = std::make_unique<TIEPDFArrayObject>();
  box->Add(PdfInt(0));
  box->Add(PdfInt(0));
  box->Add(PdfInt(paperWidth));
  box->Add(PdfInt(paperHeight));
  page->Set("MediaBox", std::move(box));
  page->Set("Contents", PdfRef(content->Index));
  fPages.push_back(AddObject(std::move(page)));
  fContents.push_back(content);
  fPageSizes.push_back({paperWidth, paperHeight});
  // The new page becomes the current one, so later AddImage calls draw on it.
  fCurrentPage = static_cast<int32_t>(fPages.size()) - 1;
  return fCurrentPage;
}

int32_t TIEPDFBuilder::AddPageWithImage(TIEBitmap& bitmap, TIOParams& params,
                                        TProgressRec& progress) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  // A negative margin counts as none.
  const int32_t m = std::max(0, params.PDF_PageMargin);
  int32_t paperWidth = params.PDF_PaperWidth, paperHeight = params.PDF_PaperHeight;
  if (paperWidth < 1 || paperHeight < 1) {
    // Without a paper size, the page is the image at 110 pixels per inch plus both margins; for
    // example, 1100 x 550 pixels with a margin of 36 give 792 x 432 points.
    paperWidth = IEPixelsToPdfPoints(w) + 2 * m;
    paperHeight = IEPixelsToPdfPoints(h) + 2 * m;
  }
  // A margin that leaves no room still gives the image a point to stand on.
  const double areaWidth = std::max(1, paperWidth - 2 * m);
  const double areaHeight = std::max(1, paperHeight - 2 * m);
  double fitWidth, fitHeight;
  // Comparing pixels per point on each axis finds the limiting side, which fills the area while
  // the other side is scaled and rounded. For example, 1000 x 500 pixels in a 500 x 500 area give
  // 2 > 1, so the image becomes 500 x 250.
  if (w / areaWidth > h / areaHeight) {
    fitWidth = areaWidth;
    fitHeight = std::nearbyint(h * (areaWidth / w));
  } else {
    fitHeight = areaHeight;
    fitWidth = std::nearbyint(w * (areaHeight / h));
  }
  // With ShrinkOnly, an image that already fits keeps one point per pixel instead of being
  // enlarged.
  if ((params.PDF_ImageOptions & iepioShrinkOnly) && w <= areaWidth && h <= areaHeight) {
    fitWidth = w;
    fitHeight = h;
  }
  // A panorama of 30000 x 1 pixels still gets a visible line, not a flat image.
  fitWidth = std::max(1.0, fitWidth);
  fitHeight = std::max(1.0, fitHeight);
  double left = 0, top = 0;
  if (params.PDF_ImageOptions & iepioCentered) {
    // The centering offsets are truncated toward zero. Without iepioCentered, the image sits at
    // the top left corner inside the margin.
    left = std::trunc(areaWidth / 2 - fitWidth / 2);
    top = std::trunc(areaHeight / 2 - fitHeight / 2);
  }
  const int32_t page = AddPage(paperWidth, paperHeight);
  // The page is returned even if drawing fails, because AddPage has already added it; the failure
  // is reported only through progress.
  AddImage(m + left, m + top, static_cast<int32_t>(fitWidth), static_cast<int32_t>(fitHeight),
           bitmap, 0, 1, params, progress);
  return page;
}

std::string TIEPDFBuilder::AddImageResource(TIEPDFStreamObject* image) {
  fImages.push_back(image);
  // Names are lm followed by the registration count minus one, and soft masks are counted too; for
  // example, a masked first image gets lm0 for its mask and lm1 for itself.
  const std::string name = "lm" + Decimal(static_cast<int64_t>(fImages.size()) - 1);
  static_cast<TIEPDFDictionaryObject*>(fResources->Get("XObject"))->Set(name, PdfRef(image->Index));
  return name;
}

TIEPDFStreamObject* TIEPDFBuilder::EncodeSoftMask(const TIEBitmap& alpha, TProgressRec& progress) {
  auto parked = std::make_unique<TIEParkedData>();
  if (!parked->IsOpen()) {
    progress.Fail(parked->Error());
    return nullptr;
  }
  TParkedSink sink(*parked);
  const int32_t w = alpha.Width();
  for (int32_t y = 0; y < alpha.Height(); ++y) {
    const uint8_t* row = alpha.ScanLine(y);
    // Alpha rows go in uncompressed at one byte per pixel, matching the 8-bit DeviceGray
    // dictionary below.
    if (!row || !sink(row, static_cast<size_t>(w))) {
      progress.Fail("Cannot write the transparency of the image to a temporary file");
      return nullptr;
    }
  }
  auto mask = std::make_unique<TIEPDFStreamObject>();
  TIEPDFDictionaryObject& dict = mask->Dict();
  dict.Set("Type", PdfName("XObject"));
  dict.Set("Subtype", PdfName("Image"));
  dict.Set("ColorSpace", PdfName("DeviceGray"));
  dict.Set("BitsPerComponent", PdfInt(8));
  dict.Set("Width", PdfInt(w));
  dict.Set("Height", PdfInt(alpha.Height()));
  mask->Park(std::move(parked));
  return AddObject(std::move(mask));
}

// A profile that was not applied to the pixels describes them: the image's colour space
// becomes ICCBased on it, with the device space as the alternate.
void TIEPDFBuilder::SetICCBased(TIEPDFDictionaryObject& dict, const TIOParams& params) {
  const TIEICC& icc = params.InputICCProfile;
  const auto* device = dynamic_cast<const TIEPDFNameObject*>(dict.Get("ColorSpace"));
  // A profile is embedded only if it is valid, not yet applied, and the colour space is still a
  // plain name.
  if (!icc.IsValid() || icc.Applied || device == nullptr) return;
  const bool gray = device->Value == "DeviceGray";
  // Bytes 16 to 19 of an ICC header hold the data colour space signature, and the profile is kept
  // only when that signature matches the device space.
  if (std::memcmp(icc.Raw.data() + 16, gray ? "GRAY" : "RGB ", 4) != 0) return;
  auto profile = std::make_unique<TIEPDFStreamObject>();
  profile->Dict().Set("N", PdfInt(gray ? 1 : 3));
  profile->Dict().Set("Alternate", PdfName(device->Value));
  profile->Append(std::string_view(reinterpret_cast<const char*>(icc.Raw.data()), icc.Raw.size()));
  // The profile becomes its own object, referenced from the ColorSpace array that replaces the
  // name.
  const int32_t index = AddObject(std::move(profile))->Index;
  auto space = std::make_unique<TIEPDFArrayObject>();
  space->Add(PdfName("ICCBased"));
  space->Add(PdfRef(index));
  dict.Set("ColorSpace", std::move(space));
}

TIEPDFStreamObject* TIEPDFBuilder::EncodeImage(TIEBitmap& bitmap, TIOParams& params,
                                               TProgressRec& progress) {
  auto parked = std::make_unique<TIEParkedData>();
  if (!parked->IsOpen()) {
    progress.Fail(parked->Error());
    return nullptr;
  }
  auto image = std::make_unique<TIEPDFStreamObject>();
  TIEPDFDictionaryObject& dict = image->Dict();
  const bool oneBit = bitmap.PixelFormat() == ie1g;
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  // These values are written back so the caller sees the layout that goes into the PDF.
  params.BitsPerSample = oneBit ? 1 : 8;
  params.SamplesPerPixel = oneBit ? 1 : 3;
  TIOPDFCompression compression = params.PDF_Compression;
  // JPEG cannot hold 1-bit data, so bilevel images switch to G3 2D fax, and the caller's params
  // record the switch.
  if (oneBit && compression == ioPDF_JPEG) params.PDF_Compression = compression = ioPDF_G3FAX2D;

  if (!oneBit && compression == ioPDF_JPEG) {
    // Our JPEG writer with the parameters' settings; the metadata stays out of the page.
    TIOParams jpegParams = params;
    // The writer works on a copy, so the colour space forced below does not reach the caller.
    jpegParams.ResetInfo();
    const bool gray = params.JPEG_ColorSpace == ioJPEG_GRAYLEV;
    if (!gray) jpegParams.JPEG_ColorSpace = ioJPEG_YCbCr;
    WriteJpegStream(parked->Stream(), bitmap, jpegParams, progress);
    // The JPEG writer signals failure through progress.Aborting, and a generic reason is added
    // only when it left none.
    if (progress.Aborting) {
      if (progress.Error.empty()) progress.Fail("The JPEG data of the page could not be written");
      return nullptr;
    }
    dict.Set("Filter", PdfName("DCTDecode"));
    dict.Set("ColorSpace", PdfName(gray ? "DeviceGray" : "DeviceRGB"));
    dict.Set("BitsPerComponent", PdfInt(8));
  } else {
    const TRowEncoder::TKind kind = RowEncoderKind(compression, oneBit);
    TRowEncoder encoder(kind, w, h, oneBit, *parked);
    // Bilevel rows pack eight pixels per byte and round up (a width of 10 gives 2 bytes), while
    // colour rows use three bytes per pixel.
    const size_t rowBytes = oneBit ? (static_cast<size_t>(w) + 7) / 8 : size_t(w) * 3;
    std::vector<uint8_t> rgb(oneBit ? 0 : rowBytes);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* row = bitmap.ScanLine(y);
      if (!row) {
        progress.Fail("The image has no row " + Decimal(y));
        return nullptr;
      }
      if (!oneBit) {
        // The first and third bytes of each pixel are swapped into rgb, so the stream holds them
        // in the reverse order of the scan line.
        for (int32_t x = 0; x < w; ++x) {
          rgb[3 * x] = row[3 * x + 2];
          rgb[3 * x + 1] = row[3 * x + 1];
          rgb[3 * x + 2] = row[3 * x];
        }
        row = rgb.data();
      }
      if (!encoder.Add(row, rowBytes)) {
        progress.Fail(encoder.Error());
        return nullptr;
      }
      // An abort requested while encoding stops without a message, and the parked data goes away
      // with its unique_ptr.
      if (progress.Aborting) return nullptr;
      // Progress is the percentage of rows done; the int64 product keeps y*100 from overflowing on
      // tall images.
      progress.Report(static_cast<int32_t>(int64_t(y) * 100 / h));
    }
    if (!encoder.Finish()) {
      progress.Fail(encoder.Error());
      return nullptr;
    }
    if (kind == TRowEncoder::rkLZW) {
      dict.Set("Filter", PdfName("LZWDecode"));
    } else if (kind == TRowEncoder::rkRunLength) {
      // RunLengthDecode is given as a one-element array while the other filters are plain names,
      // and PDF accepts both forms for Filter.
      auto filters = std::make_unique<TIEPDFArrayObject>();
      filters->Add(PdfName("RunLengthDecode"));
      dict.Set("Filter", std::move(filters));
    } else if (kind == TRowEncoder::rkG4 || kind == TRowEncoder::rkG3TwoD) {
      dict.Set("Filter", PdfName("CCITTFaxDecode"));
      dict.Set("DecodeParms", FaxParameters(kind == TRowEncoder::rkG4 ? -1 : 1, w, h));
    }
    dict.Set("ColorSpace", PdfName(oneBit ? "DeviceGray" : "DeviceRGB"));
    dict.Set("BitsPerComponent", PdfInt(oneBit ? 1 : 8));
  }
  // Profiles are considered only for colour and JPEG images; SetICCBased itself checks gray
  // against RGB.
  if (!oneBit) SetICCBased(dict, params);
  dict.SetFirst("Subtype", PdfName("Image"));
  dict.SetFirst("Type", PdfName("XObject"));
  dict.Set("Width", PdfInt(w));
  dict.Set("Height", PdfInt(h));
  // Ownership of the temporary file passes to the image object.
  image->Park(std::move(parked));
  return AddObject(std::move(image));
}

void TIEPDFBuilder::AddImage(double x, double y, int32_t width, int32_t height, TIEBitmap& bitmap,
                             double rotation, double opacity, TIOParams& params,
                             TProgressRec& progress) {
  // Drawing before any page exists creates a page from the paper size in params.
  if (fCurrentPage < 0) AddPage(params.PDF_PaperWidth, params.PDF_PaperHeight);
  // Any other format is converted, and the second check catches a conversion that did not produce
  // 24-bit colour.
  if (bitmap.PixelFormat() != ie1g && bitmap.PixelFormat() != ie24RGB)
    bitmap.ConvertToPixelFormat(ie24RGB);
  if (bitmap.PixelFormat() != ie1g && bitmap.PixelFormat() != ie24RGB) {
    progress.Fail("The image cannot be converted to 24-bit colour");
    return;
  }
  if (width <= 0) width = bitmap.Width();
  if (height <= 0) height = bitmap.Height();

  TIEPDFStreamObject* mask = nullptr;
  // A mask is made only for colour images whose alpha channel HasAlphaChannel(true) accepts. It is
  // encoded and registered before the image, so it gets the lower object number and resource name.
  if (bitmap.PixelFormat() != ie1g && bitmap.GetAlphaChannelOpt() && bitmap.HasAlphaChannel(true)) {
    mask = EncodeSoftMask(*bitmap.GetAlphaChannelOpt(), progress);
    if (!mask) return;
    AddImageResource(mask);
  }
  TIEPDFStreamObject* image = EncodeImage(bitmap, params, progress);
  if (!image) return;
  if (mask) image->Dict().Set("SMask", PdfRef(mask->Index));
  const std::string name = AddImageResource(image);

  // Opacity maps to 0..255 by truncation and clamping, so 0.5 gives 127 and the state name GSF127.
  // Each level's graphics state is added to the shared ExtGState only once, tracked in
  // fFillStates, and keeps the ca of the first call at that level.
  const int32_t k = std::clamp(static_cast<int32_t>(std::trunc(opacity * 255)), 0, 255);
  const std::string state = "GSF" + Decimal(k);
  if (!fFillStates[static_cast<size_t>(k)]) {
    fFillStates[static_cast<size_t>(k)] = true;
    auto gs = std::make_unique<TIEPDFDictionaryObject>();
    gs->Set("ca", PdfReal(opacity));
    static_cast<TIEPDFDictionaryObject*>(fResources->Get("ExtGState"))->Set(state, std::move(gs));
  }
  // PDF's origin is at the bottom left while callers measure y from the top, so y is flipped
  // against the current page's height.
  const double pageHeight = fPageSizes[static_cast<size_t>(fCurrentPage)][1];
  const double top = pageHeight - y;
  std::string text = "\nq";
  // The matrices compose as follows: move to the image centre, rotate about it, scale the unit
  // square to width x height, then shift by half a unit so the image is centred there. For
  // example, x 36 and width 100 put the centre at 86.
  text += "\n1. 0. 0. 1. " + IEPDFFixed2(x + width / 2.0) + " " + IEPDFFixed2(top - height / 2.0) +
          " cm";
  if (rotation != 0) {
    // Rotation is given in degrees and turns counterclockwise in PDF's upward y space.
    const double radians = rotation * M_PI / 180.0;
    const double c = std::cos(radians), s = std::sin(radians);
    text += "\n" + IEPDFFixed2(c) + " " + IEPDFFixed2(s) + " " + IEPDFFixed2(-s) + " " +
            IEPDFFixed2(c) + " 0 0 cm";
  }
  text += "\n" + IEPDFFixed2(width) + " 0. 0. " + IEPDFFixed2(height) + " 0. 0. cm";
  text += "\n1. 0. 0. 1. -0.50 -0.50 cm";
  text += "\n/" + state + " gs";
  text += "\n/" + name + " Do";
  text += "\nQ";
  // q and Q enclose the changes, so neither the transforms nor the opacity carry over to the next
  // image on the page.
  fContents[static_cast<size_t>(fCurrentPage)]->Append(text);
}

bool TIEPDFBuilder::SaveToStream(TIEStream& stream, const TIEPDFDocumentInfo& info,
                                 std::time_t creation) {
  // Only non-empty texts enter the info dictionary, and a repeated save overwrites the same keys.
  auto text = [this](const char* key, const std::string& value) {
    if (!value.empty())
      fInfo->Set(key, std::make_unique<TIEPDFStringObject>(IEPDFTextString(value)));
  };
  text("Title", info.Title);
  text("Author", info.Author);
  text("Subject", info.Subject);
  text("Keywords", info.Keywords);
  text("Creator", info.Creator);
  text("Producer", info.Producer);
  const std::string date = IEPDFDate(creation == 0 ? std::time(nullptr) : creation);
  fInfo->Set("CreationDate", std::make_unique<TIEPDFStringObject>(date));
  fInfo->Set("ModDate", std::make_unique<TIEPDFStringObject>(date));

  // The page tree is created only on the first save, as the last object, and later saves rebuild
  // its Kids and Count.
  if (!fPageTree) {
    auto tree = std::make_unique<TIEPDFDictionaryObject>();
    tree->Set("Type", PdfName("Pages"));
    fPageTree = AddObject(std::move(tree));
  }
  auto kids = std::make_unique<TIEPDFArrayObject>();
  for (TIEPDFDictionaryObject* page : fPages) {
    kids->Add(PdfRef(page->Index));
    page->Set("Parent", PdfRef(fPageTree->Index));
  }
  fPageTree->Set("Kids", std::move(kids));
  fPageTree->Set("Count", PdfInt(GetPageCount()));
  fCatalog->Set("Pages", PdfRef(fPageTree->Index));

  TIEPDFOutput out(stream);
  out.Put("%PDF-1.4\n%\xC8\xD2\xF0\xFE\n");
  for (const auto& object : fObjects) {
    // Each object's byte offset is recorded just before it is written, for the xref table.
    object->Position = out.Position();
    out.Put(Decimal(object->Index) + " 0 obj\n");
    object->Write(out);
    out.Put("\nendobj\n");
  }
  const int64_t xref = out.Position();
  // The size counts the free entry for object 0 plus every object, so 7 objects give 8.
  const std::string size = Decimal(static_cast<int64_t>(fObjects.size()) + 1);
  out.Put("xref\n0 " + size + "\n0000000000 65535 f \n");
  for (const auto& object : fObjects) {
    // The table has ten digits per offset.
    if (object->Position > 9999999999) return false;
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010lld 00000 n \n",
                  static_cast<long long>(object->Position));
    out.Put(entry);
  }
  // The same random value serves as both halves of the document ID.
  const std::string id = "<" + RandomId() + ">";
  out.Put("trailer\n<< /Size " + size + "\n/Root " + Decimal(fCatalog->Index) + " 0 R\n/Info " +
          Decimal(fInfo->Index) + " 0 R\n/ID [" + id + " " + id + "]>>\nstartxref\n" +
          Decimal(xref) + "\n%%EOF\n");
  // Success needs both a flush that succeeds and an output that recorded no error along the way.
  return out.Flush() && out.Ok();
}

}  // namespace quillmere
