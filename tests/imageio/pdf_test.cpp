// PDF documents: the object syntax, the page layout, every compression read back by poppler
// and Ghostscript, document information, and the batch's one document per input.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "imageio/document_test_support.h"
#include "imageio/file_formats.h"
#include "imageio/image_io.h"
#include "imageio/io_params.h"
#include "imageio/jpeg_test_support.h"
#include "imageio/pdf/pdf_builder.h"
#include "imageio/pdf/pdf_encoders.h"
#include "imageio/pdf/pdf_objects.h"
#include "imageio/product_info.h"
#include "imaging/bitmap.h"
#include "job/batch_runner.h"
#include "job/batch_test_support.h"
#include "job/output_encoding.h"
#include "support/image_helpers.h"

namespace quillmere {
namespace {

using test::CountOf;
using test::Difference;
using test::MakeTestImage;
using test::ParsePnm;
using test::PdfInfoField;
using test::ReadFileBytes;
using test::RenderGhostscript;
using test::RenderPoppler;
using test::RunText;
using test::RunTool;
using test::Text;
using test::TPnm;
using test::TTempDir;

// Spells each byte as two uppercase hex digits with single spaces between bytes, so "AB" gives "41
// 42" and the empty string gives "". The encoder expectations below compare these strings.
std::string Hex(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    if (!out.empty()) out += ' ';
    // The cast to unsigned char comes before the shift and the mask, so a byte such as 0xE9
    // indexes 14 and 9 rather than a negative position.
    out += kHex[static_cast<unsigned char>(c) >> 4];
    out += kHex[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// Serializes one PDF object into a memory stream and returns its text, so a test can compare an
// object's exact syntax.
std::string Written(const TIEPDFObject& object) {
  TIEMemoryStream stream;
  {
    TIEPDFOutput out(stream);
    object.Write(out);
  }
  return Text(stream.Data());
}

// Every cross-reference entry must point at "n 0 obj" of its own object, the table must sit
// where startxref says, and the trailer's /Size must count the entries.
::testing::AssertionResult ExactCrossReferences(const std::string& pdf) {
  // rfind takes the last startxref, the one that ends the file.
  const size_t start = pdf.rfind("startxref\n");
  if (start == std::string::npos) return ::testing::AssertionFailure() << "no startxref";
  // Adding 10 skips "startxref\n". stoul reads the decimal offset and stops at the following
  // newline.
  const size_t xref = std::stoul(pdf.substr(start + 10));
  // The table must open with a single subsection that starts at object 0, so "xref\n0 " must sit
  // exactly at that offset.
  if (pdf.compare(xref, 7, "xref\n0 ") != 0)
    return ::testing::AssertionFailure() << "startxref " << xref << " does not point at xref";
  const size_t count = std::stoul(pdf.substr(xref + 7));
  // The entries begin on the line after the subsection header "0 <count>".
  const size_t table = pdf.find('\n', xref + 7) + 1;
  // Every entry is exactly 20 bytes. Entry 0 must be the head of the free list, with generation
  // 65535.
  if (pdf.compare(table, 20, "0000000000 65535 f \n") != 0)
    return ::testing::AssertionFailure() << "entry 0 is not the free head";
  // Entry i starts at table + 20 * i. For example, entry 3 starts 60 bytes into the table.
  for (size_t i = 1; i < count; ++i) {
    const std::string entry = pdf.substr(table + 20 * i, 20);
    // A short substring means the file ended mid-table. Every used entry must be in use ('n') with
    // generation 00000.
    if (entry.size() != 20 || entry.compare(10, 10, " 00000 n \n") != 0)
      return ::testing::AssertionFailure() << "entry " << i << " is malformed: " << entry;
    const size_t offset = std::stoul(entry.substr(0, 10));
    // The offset must land on "i 0 obj\n" itself. An entry that is off by even one byte fails
    // here.
    const std::string header = std::to_string(i) + " 0 obj\n";
    if (pdf.compare(offset, header.size(), header) != 0)
      return ::testing::AssertionFailure() << "entry " << i << " points at offset " << offset
                                           << " which does not start object " << i;
  }
  // The trailer's /Size must equal the entry count, including the free entry 0.
  if (pdf.find("/Size " + std::to_string(count) + "\n") == std::string::npos)
    return ::testing::AssertionFailure() << "trailer /Size is not " << count;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult QpdfAccepts(const std::string& path) {
  bool ok = false;
  // The path is single-quoted for the shell. 2>&1 sends qpdf's warnings into the captured text.
  const std::string out = Text(RunTool("qpdf --check '" + path + "' 2>&1", &ok));
  // A warning fails the check even when qpdf exits successfully.
  if (!ok || out.find("WARNING") != std::string::npos) return ::testing::AssertionFailure() << out;
  return ::testing::AssertionSuccess();
}

// A page exactly the image's size in points, no margin.
void SetPaperToImage(TIOParams& params, const TIEBitmap& bitmap) {
  // One point per pixel, so a W x H image fills a W x H point page exactly.
  params.PDF_PaperWidth = bitmap.Width();
  params.PDF_PaperHeight = bitmap.Height();
  params.PDF_PageMargin = 0;
}

// The text of object `n` (between "n 0 obj\n" and "\nendobj").
std::string ObjectText(const std::string& pdf, int n) {
  // The leading newline keeps a search for object 1 from matching inside "11 0 obj".
  const std::string header = "\n" + std::to_string(n) + " 0 obj\n";
  const size_t at = pdf.find(header);
  // An absent object yields "", so the callers' find checks fail instead of throwing.
  if (at == std::string::npos) return "";
  const size_t begin = at + header.size();
  // For a stream object, the text runs through its data up to "endstream".
  return pdf.substr(begin, pdf.find("\nendobj\n", begin) - begin);
}

// ---- object syntax and encoders ----

TEST(PdfObjects, WriteTheirSyntax) {
  // Reals print with two decimals, whole numbers print without a decimal point, and -0.125 prints
  // as -0.12.
  EXPECT_EQ(Written(TIEPDFRealObject(0.5)), "0.50");
  EXPECT_EQ(Written(TIEPDFRealObject(595)), "595");
  EXPECT_EQ(Written(TIEPDFRealObject(-0.125)), "-0.12");
  // The space, '#' and '(' in a name are each written as '#' followed by two hex digits.
  EXPECT_EQ(Written(TIEPDFNameObject("a b#(")), "/a#20b#23#28");
  // Parentheses and backslashes are escaped, and so are CR, LF, tab, backspace and form feed.
  EXPECT_EQ(Written(TIEPDFStringObject("a(b)c\\d\r\n\t\b\f")), "(a\\(b\\)c\\\\d\\r\\n\\t\\b\\f)");
  TIEPDFArrayObject box;
  for (int v : {0, 0, 595, 842}) box.Add(PdfInt(v));
  // Every array element is followed by a space, including the last.
  EXPECT_EQ(Written(box), "[0 0 595 842 ]");
  TIEPDFDictionaryObject empty;
  EXPECT_EQ(Written(empty), "<< >>");
  TIEPDFDictionaryObject dict;
  dict.Set("Type", PdfName("Page"));
  dict.Set("Contents", PdfRef(4));
  // SetFirst replaces the existing /Contents value and moves the key ahead of /Type, so /Contents
  // appears once, with the value 5.
  dict.SetFirst("Contents", PdfRef(5));
  EXPECT_EQ(Written(dict), "<< /Contents 5 0 R\n/Type /Page\n>>");
}

TEST(PdfObjects, RunLengthEncoding) {
  // A length byte n below 128 introduces n + 1 literal bytes, and 0x80 ends the data. Here "ABC"
  // comes out as one literal segment and the last C as another.
  EXPECT_EQ(Hex(IEPSRunLengthEncode("ABCC")), "02 41 42 43 00 43 80");
  // Runs longer than 128 split; 257 - 128 = 0x81.
  EXPECT_EQ(Hex(IEPSRunLengthEncode(std::string(200, 'A'))), "81 41 B9 41 80");
  // Even empty input gets the 0x80 end marker.
  EXPECT_EQ(Hex(IEPSRunLengthEncode("")), "80");
  // Literal segments stop at 128 bytes.
  std::string literal;
  // None of these 130 bytes repeat. They come out as 128 literal bytes (count 127), then 2 literal
  // bytes (count 1), then the end marker: 1 + 128 + 1 + 2 + 1 = 133 bytes.
  for (int i = 0; i < 130; ++i) literal += static_cast<char>(i);
  const std::string packed = IEPSRunLengthEncode(literal);
  EXPECT_EQ(static_cast<unsigned char>(packed[0]), 127);
  EXPECT_EQ(static_cast<unsigned char>(packed[129]), 1);
  EXPECT_EQ(packed.size(), 1 + 128 + 1 + 2 + 1u);

  // Fed in pieces of any size, the encoder gives the bytes of one whole call.
  std::string data;
  // The data mixes long runs of 7 with varied bytes, so runs and literal segments both cross the
  // piece boundaries.
  for (int i = 0; i < 300000; ++i)
    data += static_cast<char>((i / 97) % 3 == 0 ? 7 : test::TestByte(i, 0, 0, 3) % 5);
  const std::string whole = IEPSRunLengthEncode(data);
  // Piece sizes of 1, just over 128, and large blocks cut runs and literal segments at different
  // points.
  for (size_t piece : {1u, 129u, 4096u, 70001u}) {
    std::string pieces;
    // The sink appends every block it is handed and returns true.
    TIERunLengthEncoder encoder([&pieces](const uint8_t* d, size_t n) {
      pieces.append(reinterpret_cast<const char*>(d), n);
      return true;
    });
    for (size_t at = 0; at < data.size(); at += piece)
      encoder.Add(reinterpret_cast<const uint8_t*>(data.data()) + at,
                  std::min(piece, data.size() - at));
    // Finish is called once after the last Add. Its output, end marker included, must complete the
    // same bytes that one whole call gives.
    encoder.Finish();
    EXPECT_EQ(pieces, whole) << "pieces of " << piece;
  }
}

TEST(PdfObjects, TextStringsAreEncodedForAnyUtf8) {
  // Latin-1 text fits PDFDocEncoding byte for byte.
  EXPECT_EQ(IEPDFTextString("Caf\xC3\xA9"), "Caf\xE9");
  EXPECT_EQ(IEPDFTextString("plain"), "plain");
  // Anything else: UTF-16BE after the byte-order mark, with surrogate pairs.
  EXPECT_EQ(Hex(IEPDFTextString("\xE6\x97\xA5")), "FE FF 65 E5");
  // U+1F642 minus 0x10000 is 0xF642. Its top ten bits give D800 + 3D = D83D and its low ten bits
  // give DC00 + 242 = DE42.
  EXPECT_EQ(Hex(IEPDFTextString("a\xF0\x9F\x99\x82")), "FE FF 00 61 D8 3D DE 42");
  // The euro sign has another code in PDFDocEncoding: UTF-16 keeps it unambiguous.
  EXPECT_EQ(Hex(IEPDFTextString("\xE2\x82\xAC")), "FE FF 20 AC");
  // Malformed UTF-8 never passes through as raw bytes.
  EXPECT_EQ(Hex(IEPDFTextString("a\xFF")), "FE FF 00 61 FF FD");
  // The overlong two-byte form yields one U+FFFD per byte, not a decoded '/'.
  EXPECT_EQ(Hex(IEPDFTextString("\xC0\xAF")), "FE FF FF FD FF FD");
}

TEST(PdfObjects, PixelsToPoints) {
  // The scale is 110 pixels per inch: 110 px becomes 72 pt, and 55 px becomes 36 pt.
  EXPECT_EQ(IEPixelsToPdfPoints(110), 72);
  // 1000 * 72 / 110 = 654.545, which rounds to the nearest point, 655.
  EXPECT_EQ(IEPixelsToPdfPoints(1000), 655);  // 654.545...
  EXPECT_EQ(IEPixelsToPdfPoints(55), 36);
}

// ---- layout ----

TEST(PdfLayout, A4PageWithOneImage) {
  // No paper is set, so the default page is taken. The MediaBox below shows it as 595 x 842
  // points.
  auto image = MakeTestImage(1000, 750, ie24RGB);
  TIOParams params;
  params.PDF_Compression = ioPDF_UNCOMPRESSED;
  TIEMemoryStream stream;
  bool aborting = false;
  const TIEProgressEvent noEvent;
  // The progress record carries no event handler. Errors land in progress.Error and cancellation
  // in aborting.
  TProgressRec progress(noEvent, nullptr, aborting);
  TIEPDFBuilder builder;
  builder.AddPageWithImage(*image, params, progress);
  ASSERT_FALSE(aborting) << progress.Error;
  ASSERT_TRUE(builder.SaveToStream(stream, {}));
  const std::string pdf = Text(stream.Data());

  // The header is version 1.4 followed by a binary comment line.
  EXPECT_EQ(pdf.substr(0, 15), "%PDF-1.4\n%\xC8\xD2\xF0\xFE\n");
  // The catalog is object 1, but the page tree is written last, as object 7.
  EXPECT_EQ(ObjectText(pdf, 1), "<< /Type /Catalog\n/Pages 7 0 R\n>>");
  EXPECT_NE(ObjectText(pdf, 2).find("/ExtGState << /GSF255 << /ca 1\n>>"), std::string::npos);
  EXPECT_NE(ObjectText(pdf, 2).find("/XObject << /lm0 6 0 R\n>>"), std::string::npos);
  // The first cm moves to the page point 297.5, 619. The second scales the unit square to 595 x
  // 446, since 750 * 595 / 1000 = 446.25. The third shifts by half a unit, so the image spans x 0
  // to 595 and y 619 - 223 = 396 to 842, which is the top of the page.
  EXPECT_EQ(ObjectText(pdf, 4),
            "<< /Length 108\n>>\nstream\n\nq\n1. 0. 0. 1. 297.50 619.00 cm\n595.00 0. 0. 446.00 "
            "0. 0. cm\n1. 0. 0. 1. -0.50 -0.50 cm\n/GSF255 gs\n/lm0 Do\nQ\nendstream");
  EXPECT_EQ(ObjectText(pdf, 5),
            "<< /Type /Page\n/Resources 2 0 R\n/MediaBox [0 0 595 842 ]\n/Contents 4 0 R\n"
            "/Parent 7 0 R\n>>");
  // Uncompressed 24-bit data is 1000 * 750 * 3 = 2250000 bytes.
  EXPECT_EQ(ObjectText(pdf, 6).substr(0, 127),
            "<< /Type /XObject\n/Subtype /Image\n/Length 2250000\n/ColorSpace /DeviceRGB\n"
            "/BitsPerComponent 8\n/Width 1000\n/Height 750\n>>\nstream\n");
  EXPECT_EQ(ObjectText(pdf, 7), "<< /Type /Pages\n/Kids [5 0 R ]\n/Count 1\n>>");
  // The trailer names object 3 as /Info and repeats one 32-digit hex ID (the \1 backreference),
  // and the file ends with %%EOF and a newline.
  EXPECT_TRUE(std::regex_search(pdf, std::regex("/Info 3 0 R\n/ID \\[<([0-9a-f]{32})> <\\1>\\]>>\n"
                                                "startxref\n[0-9]+\n%%EOF\n$")));
  EXPECT_TRUE(ExactCrossReferences(pdf));
}

// The cm lines that place the image, for paper, margin and option choices.
TEST(PdfLayout, FitsTheImageAsTheOptionsSay) {
  struct TCase {
    // Paper sizes and the margin are in points. The expected strings are substrings of the
    // MediaBox and of the cm lines.
    int32_t width, height, paperWidth, paperHeight, margin, options;
    std::string mediaBox, placement;
  };
  const std::vector<TCase> cases = {
      // Paper 0 x 0: the image's size at 110 pixels per inch, plus the margins.
      {220, 110, 0, 0, 10, 0, "[0 0 164 92 ]", "82.00 46.00 cm\n144.00 0. 0. 72.00"},
      // Narrower than the area: the height rules, and the image is enlarged.
      {100, 400, 595, 842, 0, 0, "[0 0 595 842 ]", "105.00 421.00 cm\n210.00 0. 0. 842.00"},
      // Shrink only: a small image keeps one point per pixel.
      {100, 50, 595, 842, 20, iepioShrinkOnly, "[0 0 595 842 ]",
       "70.00 797.00 cm\n100.00 0. 0. 50.00"},
      // Centered in the area inside the margins.
      {100, 50, 595, 842, 20, iepioShrinkOnly | iepioCentered, "[0 0 595 842 ]",
       "297.00 421.00 cm\n100.00 0. 0. 50.00"},
      {1000, 500, 842, 595, 0, iepioCentered, "[0 0 842 595 ]",
       "421.00 297.50 cm\n842.00 0. 0. 421.00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto image = MakeTestImage(c.width, c.height, ie24RGB);
    TIOParams params;
    params.PDF_PaperWidth = c.paperWidth;
    params.PDF_PaperHeight = c.paperHeight;
    params.PDF_PageMargin = c.margin;
    params.PDF_ImageOptions = c.options;
    TIEMemoryStream stream;
    bool aborting = false;
    const TIEProgressEvent noEvent;
    TProgressRec progress(noEvent, nullptr, aborting);
    TIEPDFBuilder builder;
    builder.AddPageWithImage(*image, params, progress);
    ASSERT_TRUE(builder.SaveToStream(stream, {}));
    const std::string pdf = Text(stream.Data());
    // The failure messages print the page and content objects, so a mismatch shows the whole text.
    EXPECT_NE(ObjectText(pdf, 5).find("/MediaBox " + c.mediaBox), std::string::npos)
        << ObjectText(pdf, 5);
    EXPECT_NE(ObjectText(pdf, 4).find("1. 0. 0. 1. " + c.placement), std::string::npos)
        << ObjectText(pdf, 4);
  }
}

// ---- compressions, read back by independent readers ----

struct TCompressionCase {
  // The parameter name becomes the suffix of each generated test's name.
  const char* name;
  TIEPixelFormat format;
  TIOPDFCompression compression;
  const char* filter;  // what the image dictionary says, "" for none
  int32_t tolerance;   // 0: lossless, otherwise the largest mean difference
};

// K -1 selects pure two-dimensional Group 4 coding. Columns and Rows match the 97 x 61 image that
// the test builds.
constexpr const char* kFaxG4 =
    "/CCITTFaxDecode\n/DecodeParms << /K -1\n/BlackIs1 true\n/Columns 97\n/Rows 61\n"
    "/EndOfLine false\n/Uncompressed true\n/EncodedByteAlign false\n/EndOfBlock false\n>>";
// Only a prefix of the parameters is given, because the test looks it up with find.
constexpr const char* kFaxG3 = "/CCITTFaxDecode\n/DecodeParms << /K 1\n/BlackIs1 true";

class PdfCompression : public ::testing::TestWithParam<TCompressionCase> {};

TEST_P(PdfCompression, PagesRenderAsTheImage) {
  const TCompressionCase& c = GetParam();
  if (!test::HaveTool("pdftoppm") || !test::HaveTool("gs") || !test::HaveTool("qpdf"))
    GTEST_SKIP() << "poppler, Ghostscript or qpdf missing";
  TTempDir dir;
  std::unique_ptr<TIEBitmap> image;
  // Lossy colour cases use a photo-like image, and every other case uses the synthetic test image.
  if (c.format == ie24RGB && c.tolerance > 0)
    image = test::MakePhoto(97, 61);
  else
    image = MakeTestImage(97, 61, c.format, 5);
  auto expected = std::make_unique<TIEBitmap>();
  expected->Assign(image.get());
  // The reference stays 1-bit for ie1g pages and is widened to 24-bit RGB for every other format,
  // before comparing with the renderings.
  if (expected->PixelFormat() != ie1g) expected->ConvertToPixelFormat(ie24RGB);

  TImageIO io(image.get());
  SetPaperToImage(io.Params, *image);
  io.Params.PDF_Compression = c.compression;
  const std::string path = dir.File("page.pdf");
  io.SaveToFilePDF(path);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  // Saving through SaveToFilePDF records the file type in the parameters.
  EXPECT_EQ(io.Params.FileType, iofPDF);

  const std::string pdf = Text(ReadFileBytes(path));
  EXPECT_TRUE(ExactCrossReferences(pdf));
  EXPECT_TRUE(QpdfAccepts(path));
  // In a one-page document the image XObject is object 6, as in the A4 layout test.
  const std::string dict = ObjectText(pdf, 6);
  if (*c.filter)
    EXPECT_NE(dict.find(std::string("/Filter ") + c.filter), std::string::npos) << dict;
  else
    EXPECT_EQ(dict.find("/Filter"), std::string::npos) << dict;
  // Only ie1g reports one 1-bit sample. Every other format, 8-bit gray included, reports three
  // 8-bit samples.
  EXPECT_EQ(io.Params.BitsPerSample, c.format == ie1g ? 1 : 8);
  EXPECT_EQ(io.Params.SamplesPerPixel, c.format == ie1g ? 1 : 3);

  // Each page is rendered by both poppler and Ghostscript and must meet the same tolerance in
  // each.
  for (const bool poppler : {true, false}) {
    const TPnm page = poppler ? RenderPoppler(path, 1) : RenderGhostscript(path, 1);
    if (c.tolerance == 0)
      EXPECT_EQ(Difference(*expected, page), 0) << (poppler ? "pdftoppm" : "Ghostscript");
    else
      EXPECT_LE(test::MeanDifference(*expected, page), c.tolerance)
          << (poppler ? "pdftoppm" : "Ghostscript");
  }
}

// Colour pages store G4, G3 and RLE choices uncompressed as the format's rules say; JPEG on a
// 1-bit page means G3.
INSTANTIATE_TEST_SUITE_P(
    AllChoices, PdfCompression,
    ::testing::Values(TCompressionCase{"ColourNone", ie24RGB, ioPDF_UNCOMPRESSED, "", 0},
                      TCompressionCase{"ColourRle", ie24RGB, ioPDF_RLE, "", 0},
                      TCompressionCase{"ColourG4", ie24RGB, ioPDF_G4FAX, "", 0},
                      TCompressionCase{"ColourG3", ie24RGB, ioPDF_G3FAX2D, "", 0},
                      TCompressionCase{"ColourLzw", ie24RGB, ioPDF_LZW, "/LZWDecode", 0},
                      TCompressionCase{"ColourJpeg", ie24RGB, ioPDF_JPEG, "/DCTDecode", 5},
                      TCompressionCase{"GrayNone", ie8g, ioPDF_UNCOMPRESSED, "", 0},
                      TCompressionCase{"GrayLzw", ie8g, ioPDF_LZW, "/LZWDecode", 0},
                      TCompressionCase{"BitNone", ie1g, ioPDF_UNCOMPRESSED, "", 0},
                      TCompressionCase{"BitRle", ie1g, ioPDF_RLE, "[/RunLengthDecode ]", 0},
                      TCompressionCase{"BitG4", ie1g, ioPDF_G4FAX, kFaxG4, 0},
                      TCompressionCase{"BitG3", ie1g, ioPDF_G3FAX2D, kFaxG3, 0},
                      TCompressionCase{"BitJpeg", ie1g, ioPDF_JPEG, kFaxG3, 0},
                      TCompressionCase{"BitLzw", ie1g, ioPDF_LZW, "/LZWDecode", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A JPEG page asked for gray levels must declare DeviceGray, and it must render with equal
// channels.
TEST(PdfDocument, GrayJpegPagesAreDeviceGray) {
  if (!test::HaveTool("pdftoppm")) GTEST_SKIP() << "poppler missing";
  TTempDir dir;
  auto image = test::MakePhoto(64, 48);
  TImageIO io(image.get());
  SetPaperToImage(io.Params, *image);
  io.Params.PDF_Compression = ioPDF_JPEG;
  io.Params.JPEG_ColorSpace = ioJPEG_GRAYLEV;
  const std::string path = dir.File("gray.pdf");
  io.SaveToFilePDF(path);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  EXPECT_NE(ObjectText(Text(ReadFileBytes(path)), 6).find("/ColorSpace /DeviceGray"),
            std::string::npos);
  const TPnm page = RenderPoppler(path, 1);
  EXPECT_EQ(page.width, 64);
  // Pixel 10, 10 is compared channel by channel: red must equal blue.
  EXPECT_EQ(page.At(10, 10, 0), page.At(10, 10, 2));  // gray on every channel
}

// ---- documents ----

TEST(PdfDocument, PagesInOrderWithTheirOwnPaper) {
  if (!test::HaveTool("pdfinfo") || !test::HaveTool("pdftoppm")) GTEST_SKIP() << "poppler missing";
  TTempDir dir;
  const std::string path = dir.File("three.pdf");
  // One holder bitmap is reused. TImageIO reads whatever it holds at each SaveToPDF call.
  TIEBitmap holder;
  TImageIO io(&holder);
  io.Params.PDF_Compression = ioPDF_RLE;
  // CreatePDFFile opens the document, each SaveToPDF adds one page with the current paper
  // settings, and ClosePDFFile writes the file.
  io.CreatePDFFile(path);
  const std::vector<std::pair<int32_t, int32_t>> sizes = {{40, 30}, {30, 40}, {1, 1}};
  std::vector<std::unique_ptr<TIEBitmap>> pages;
  for (size_t i = 0; i < sizes.size(); ++i) {
    // The seeds 11, 12 and 13 give each page different pixels, so a swapped page would fail the
    // comparison.
    pages.push_back(MakeTestImage(sizes[i].first, sizes[i].second, ie24RGB, uint32_t(i + 11)));
    holder.Assign(pages.back().get());
    SetPaperToImage(io.Params, holder);
    io.SaveToPDF();
    ASSERT_FALSE(io.Aborting) << io.LastError();
  }
  // Until ClosePDFFile, nothing exists under the target path.
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing under the final name before Close";
  io.ClosePDFFile();
  ASSERT_FALSE(io.Aborting) << io.LastError();

  const std::string pdf = Text(ReadFileBytes(path));
  EXPECT_TRUE(ExactCrossReferences(pdf));
  EXPECT_TRUE(QpdfAccepts(path));
  // The image names lm0 to lm2 refer to objects three numbers apart, one image for each page.
  EXPECT_NE(pdf.find("/lm0 6 0 R\n/lm1 9 0 R\n/lm2 12 0 R\n"), std::string::npos);
  // The -f and -l options make pdfinfo print a size line for each of the three pages.
  const std::string info = RunText("pdfinfo -f 1 -l 3 '" + path + "'");
  EXPECT_EQ(PdfInfoField(info, "Pages"), "3");
  EXPECT_EQ(PdfInfoField(info, "Page    1 size"), "40 x 30 pts");
  EXPECT_EQ(PdfInfoField(info, "Page    2 size"), "30 x 40 pts");
  EXPECT_EQ(PdfInfoField(info, "Page    3 size"), "1 x 1 pts");
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Difference(*pages[size_t(i)], RenderPoppler(path, i + 1)), 0) << "page " << i + 1;
  // Only the document is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("")),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(PdfDocument, TransparentImagesGetSoftMasks) {
  if (!test::HaveTool("pdftoppm")) GTEST_SKIP() << "poppler missing";
  TTempDir dir;
  const std::string path = dir.File("masks.pdf");
  TIEBitmap holder;
  TImageIO io(&holder);
  io.Params.PDF_Compression = ioPDF_UNCOMPRESSED;
  io.CreatePDFFile(path);
  for (int i = 0; i < 3; ++i) {
    holder.Allocate(8, 4, ie24RGB);
    // Each row is 8 pixels times 3 bytes, which is 24 bytes.
    for (int32_t y = 0; y < 4; ++y) std::memset(holder.ScanLine(y), 0, 24);  // black
    TIEBitmap* alpha = holder.GetAlphaChannel();
    for (int32_t y = 0; y < 4; ++y)
      for (int32_t x = 0; x < 8; ++x) alpha->ScanLine(y)[x] = x < 4 ? 0 : 255;
    SetPaperToImage(io.Params, holder);
    io.SaveToPDF();
    ASSERT_FALSE(io.Aborting) << io.LastError();
  }
  io.ClosePDFFile();
  const std::string pdf = Text(ReadFileBytes(path));
  EXPECT_TRUE(QpdfAccepts(path));
  // Each mask takes a position among the image names.
  EXPECT_NE(pdf.find("/lm0 6 0 R\n/lm1 7 0 R\n/lm2 10 0 R\n/lm3 11 0 R\n/lm4 14 0 R\n/lm5 15 0 R"),
            std::string::npos);
  // The image object 7 points at the mask object 6 through /SMask.
  EXPECT_NE(ObjectText(pdf, 7).find("/SMask 6 0 R"), std::string::npos);
  EXPECT_NE(pdf.find("/lm1 Do"), std::string::npos);
  // The transparent half shows the white page, the opaque half the black image.
  const TPnm page = RenderPoppler(path, 2);
  EXPECT_EQ(page.At(1, 1, 0), 255);
  EXPECT_EQ(page.At(6, 1, 0), 0);
}

TEST(PdfDocument, EmptyDocumentIsValid) {
  if (!test::HaveTool("qpdf")) GTEST_SKIP() << "qpdf missing";
  TTempDir dir;
  const std::string path = dir.File("empty.pdf");
  TIEBitmap holder;
  TImageIO io(&holder);
  io.CreatePDFFile(path);
  io.ClosePDFFile();
  ASSERT_FALSE(io.Aborting) << io.LastError();
  const std::string pdf = Text(ReadFileBytes(path));
  // With no page added, the page tree has an empty /Kids and /Count 0, yet the cross references
  // must still be exact.
  EXPECT_NE(pdf.find("/Kids []\n/Count 0"), std::string::npos);
  EXPECT_TRUE(ExactCrossReferences(pdf));
  EXPECT_TRUE(QpdfAccepts(path));
}

TEST(PdfDocument, InformationTextsReadBackExactly) {
  if (!test::HaveTool("pdfinfo")) GTEST_SKIP() << "poppler missing";
  TTempDir dir;
  auto image = MakeTestImage(4, 4, ie1g);
  TImageIO io(image.get());
  // The title needs escaped parentheses and backslashes. The author forces UTF-16 with a surrogate
  // pair, and the subject stays one byte per character.
  io.Params.PDF_Title = "Grüße (draft) \\ back\\slash";
  io.Params.PDF_Author = "\xE5\xB1\xB1\xE7\x94\xB0 \xF0\x9F\x99\x82";  // CJK and an emoji
  io.Params.PDF_Subject = "Caf\xC3\xA9";
  io.Params.PDF_Keywords = "one)two";
  io.Params.PDF_Creator = "tester";
  io.Params.PDF_Producer = PdfProducer();
  const std::string path = dir.File("info.pdf");
  io.SaveToFilePDF(path);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  EXPECT_TRUE(QpdfAccepts(path));
  // The -enc UTF-8 option makes pdfinfo print UTF-8, so the source strings compare byte for byte.
  const std::string info = RunText("pdfinfo -enc UTF-8 '" + path + "'");
  EXPECT_NE(info.find("Title:           Grüße (draft) \\ back\\slash\n"), std::string::npos)
      << info;
  EXPECT_NE(info.find("Author:          \xE5\xB1\xB1\xE7\x94\xB0 \xF0\x9F\x99\x82\n"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("Subject:         Caf\xC3\xA9\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Keywords:        one)two\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Creator:         tester\n"), std::string::npos) << info;
  EXPECT_NE(info.find("Producer:        Quillmere " + IEProductVersion()), std::string::npos)
      << info;
  // The producer names the version and only a configured web site, never a stand-in.
  EXPECT_EQ(PdfProducer().find("example"), std::string::npos);
  // The producer is "Quillmere" and the version, followed by ", " and the web site only when a
  // site is configured.
  EXPECT_EQ(PdfProducer(), IEProductWebSite().empty()
                               ? "Quillmere " + IEProductVersion()
                               : "Quillmere " + IEProductVersion() + ", " + IEProductWebSite());
  // The creation date must be printed, with weekday and month names.
  EXPECT_TRUE(std::regex_search(info, std::regex("CreationDate: +[A-Z][a-z]{2} [A-Z][a-z]{2}")))
      << info;
}

TEST(PdfDocument, CancelKeepsTheOldFileAndLeavesNothing) {
  TTempDir dir;
  const std::string path = dir.File("old.pdf");
  // The target already holds three bytes, which cancelling must leave untouched.
  test::WriteFileBytes(path, {'o', 'l', 'd'});
  auto image = MakeTestImage(16, 16, ie24RGB);
  TImageIO io(image.get());
  io.CreatePDFFile(path);
  io.SaveToPDF();
  // CancelPDFFile drops the open document. The ClosePDFFile after it has nothing to write.
  io.CancelPDFFile();
  io.ClosePDFFile();  // without a document: nothing happens
  EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'}));
  // The folder still holds just the old file, with no partial document left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.File("")),
                          std::filesystem::directory_iterator()),
            1);
  // SaveToPDF with no open document throws, and so does creating a document in a folder that does
  // not exist.
  EXPECT_THROW(io.SaveToPDF(), EIEException);  // no document open
  EXPECT_THROW(io.CreatePDFFile(dir.File("missing/folder/x.pdf")), EIEException);
}

TEST(PdfDocument, ExtremeSizesGiveValidPages) {
  if (!test::HaveTool("pdftoppm") || !test::HaveTool("qpdf")) GTEST_SKIP() << "tools missing";
  TTempDir dir;
  struct TCase {
    int32_t w, h;
    TIEPixelFormat format;
    TIOPDFCompression compression;
  };
  // The cases are single pixels, 30000-pixel rows and 30000-pixel columns, in colour with LZW and
  // in 1-bit with G4 and G3.
  for (const TCase& c :
       {TCase{1, 1, ie24RGB, ioPDF_LZW}, TCase{30000, 1, ie24RGB, ioPDF_LZW},
        TCase{1, 30000, ie24RGB, ioPDF_LZW}, TCase{1, 1, ie1g, ioPDF_G4FAX},
        TCase{30000, 3, ie1g, ioPDF_G4FAX}, TCase{3, 30000, ie1g, ioPDF_G3FAX2D}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto image = MakeTestImage(c.w, c.h, c.format);
    TImageIO io(image.get());
    io.Params.PDF_Compression = c.compression;
    const std::string path = dir.File("edge.pdf");
    io.SaveToFilePDF(path);
    ASSERT_FALSE(io.Aborting) << io.LastError();
    EXPECT_TRUE(QpdfAccepts(path));
    const TPnm page = RenderPoppler(path, 1);
    // Default paper is used, so each page renders 595 x 842 pixels whatever the image's shape.
    EXPECT_EQ(page.width, 595);
    EXPECT_EQ(page.height, 842);
  }
}

// ---- the batch ----

class PdfBatch : public testing_support::TempFolderTest {};

TEST_F(PdfBatch, OneDocumentPerInputWithFramesInOrder) {
  if (!test::HaveTool("pdfimages") || !test::HaveTool("pdfinfo")) GTEST_SKIP() << "poppler missing";
  // The GIF has several frames and the JPEG has one. Each input must produce its own document.
  const std::string gif = Copy("gif/animated_loop.gif");
  const std::string jpeg = Copy("jpeg/hopper.jpg");
  const std::string out = fDir + "out/";
  std::filesystem::create_directories(out);
  // An old output already exists. The scripted host's oaYesToAll answer lets the batch overwrite
  // it.
  Write(out + "animated_loop.pdf", "old");

  FileList list;
  list.AppendPaths({gif, jpeg});
  JobSettings settings;
  settings.Extension = "pdf";
  settings.Path = out;
  settings.SizeMode = smPercent;
  testing_support::TScriptedHost host;
  host.Answers = {oaYesToAll};
  TBatchRunner runner(host);
  ASSERT_TRUE(runner.Start(list, settings, {}));
  EXPECT_EQ(runner.Report().FilesFailed, 0);

  // More than one frame is required, so the page-order check below compares distinct frames.
  const int32_t frames = EnumGIFIm(gif);
  ASSERT_GT(frames, 1);
  const std::string pdf = out + "animated_loop.pdf";
  EXPECT_TRUE(QpdfAccepts(pdf));
  const std::string info = RunText("pdfinfo '" + pdf + "'");
  EXPECT_EQ(PdfInfoField(info, "Pages"), std::to_string(frames));
  EXPECT_EQ(PdfInfoField(info, "Producer"), PdfProducer());
  EXPECT_TRUE(QpdfAccepts(out + "hopper.pdf"));
  // The output folder holds exactly one document per input.
  EXPECT_EQ(Names(out), (std::vector<std::string>{"animated_loop.pdf", "hopper.pdf"}));

  // Page i holds frame i, pixel for pixel (colour pages are stored uncompressed).
  RunText("pdfimages '" + pdf + "' '" + fDir + "page'");
  for (int32_t i = 0; i < frames; ++i) {
    TIEBitmap frame;
    TImageIO reader(&frame);
    // SetImageIndex selects frame i of the GIF for the next load.
    reader.Params.SetImageIndex(i);
    ASSERT_TRUE(reader.LoadFromFile(gif));
    // The frame is widened to 24-bit RGB to match the extracted PPM.
    frame.ConvertToPixelFormat(ie24RGB);
    char name[32];
    std::snprintf(name, sizeof name, "page-%03d.ppm", i);
    TPnm page;
    ASSERT_TRUE(test::ParseRendering(ReadFileBytes(fDir + name), page)) << name;
    EXPECT_EQ(Difference(frame, page), 0) << "frame " << i;
  }
}

}  // namespace
}  // namespace quillmere
