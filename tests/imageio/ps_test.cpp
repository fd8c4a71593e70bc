// PostScript documents: ASCII85 blocks, the structuring comments, pages rendered by
// Ghostscript against the source pixels, and the batch's one document per input.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "imageio/document_test_support.h"
#include "imageio/file_formats.h"
#include "imageio/image_io.h"
#include "imageio/jpeg_test_support.h"
#include "imageio/product_info.h"
#include "imageio/ps/ps_writer.h"
#include "imaging/bitmap.h"
#include "job/batch_runner.h"
#include "job/batch_test_support.h"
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

// Runs the encoder on fresh output and checks that its returned length equals the whole text
// appended, with the end marker and line breaks included. The counter is passed on unchanged, so
// it carries the running character count from earlier calls.
std::string Encode85(const std::string& data, int64_t& counter) {
  std::string out;
  const size_t n = IEASCII85EncodeBlock(reinterpret_cast<const uint8_t*>(data.data()), data.size(),
                                        out, counter);
  EXPECT_EQ(n, out.size());
  return out;
}

// Every line ends in CR LF and no line is longer than DSC's 255 characters.
::testing::AssertionResult CrLfLines(const std::string& ps) {
  // Index where the current line starts. Each line feed closes a line, and the next one starts
  // right after it.
  size_t start = 0;
  for (size_t i = 0; i < ps.size(); ++i) {
    if (ps[i] == '\n') {
      if (i == 0 || ps[i - 1] != '\r')
        return ::testing::AssertionFailure() << "bare line feed at " << i;
      // At this point i - start counts the line's characters plus its CR. A limit of 256 therefore
      // allows 255 characters of content.
      if (i - start > 256) return ::testing::AssertionFailure() << "line too long at " << start;
      start = i + 1;
    } else if (ps[i] == '\r' && (i + 1 == ps.size() || ps[i + 1] != '\n')) {
      // A CR is only allowed directly before a LF. A CR as the very last byte counts as bare too.
      return ::testing::AssertionFailure() << "bare carriage return at " << i;
    }
  }
  // The text must end with a line feed. Empty text passes, since start stays 0.
  if (start != ps.size()) return ::testing::AssertionFailure() << "last line unterminated";
  return ::testing::AssertionSuccess();
}

// ps2pdf converts without a word on standard error and gives `pages` pages.
::testing::AssertionResult Ps2PdfAccepts(const std::string& path, int pages) {
  // The PDF is written next to the input, with ".pdf" appended to the full path.
  const std::string pdf = path + ".pdf";
  bool ok = false;
  // Standard error is redirected into the captured text. This way any warning from ps2pdf, even on
  // success, fails the check.
  const std::string messages = Text(RunTool("ps2pdf '" + path + "' '" + pdf + "' 2>&1", &ok));
  if (!ok || !messages.empty()) return ::testing::AssertionFailure() << messages;
  const std::string info = RunText("pdfinfo '" + pdf + "'");
  // The page count that pdfinfo reports must equal `pages` exactly, compared as a decimal string.
  if (test::PdfInfoField(info, "Pages") != std::to_string(pages))
    return ::testing::AssertionFailure() << info;
  return ::testing::AssertionSuccess();
}

TEST(PsAscii85, EncodesBlocksAsAdobeDoes) {
  int64_t counter = 0;
  // Four zero bytes collapse to the single character "z". The counter counts that one character
  // but not the "~>" marker or the CR LF.
  EXPECT_EQ(Encode85(std::string(4, '\0'), counter), "z~>\r\n");
  EXPECT_EQ(counter, 1);
  counter = 0;
  // A group that is not all zeros gives five characters, even when most of its bytes are zero.
  EXPECT_EQ(Encode85(std::string("\0\0\0\1", 4), counter), "!!!!\"~>\r\n");
  EXPECT_EQ(counter, 5);
  counter = 10;
  // The counter keeps growing across calls: 10 + 2 = 12.
  EXPECT_EQ(Encode85("A", counter), "5l~>\r\n");  // a final group of one byte: two characters
  EXPECT_EQ(counter, 12);

  // A long block breaks its lines after 75 characters and decodes with Python's decoder.
  if (!test::HaveTool("python3")) GTEST_SKIP() << "python3 missing";
  std::string data;
  // Every 13th byte is zero so that groups of zeros can occur. The eight zeros appended afterwards
  // bring the length to 1009 = 252 × 4 + 1, so the block ends in a partial group.
  for (int i = 0; i < 1001; ++i)
    data += static_cast<char>(i % 13 == 0 ? 0 : test::TestByte(i, 1, 0, 9));
  data.append(8, '\0');
  counter = 0;
  const std::string text = Encode85(data, counter);
  EXPECT_TRUE(CrLfLines(text));
  size_t stripped = 0;
  for (const char c : text) stripped += c != '\r' && c != '\n';
  // Once line breaks are removed, the text is the counted characters plus the two-character "~>"
  // marker.
  EXPECT_EQ(int64_t(stripped) - 2, counter);
  TTempDir dir;
  test::WriteFileBytes(dir.File("a85"), std::vector<uint8_t>(text.begin(), text.end()));
  // strip() removes the trailing CR LF, and a85decode skips the line breaks inside the text. So
  // the decoded bytes must equal the input byte for byte.
  const std::string decoded = RunText(
      "python3 -c \"import base64,sys; d=open(sys.argv[1],'rb').read().strip(); "
      "sys.stdout.buffer.write(base64.a85decode(d, adobe=True))\" '" +
      dir.File("a85") + "'");
  EXPECT_EQ(decoded, data);
}

TEST(PsDocument, PageLayoutLines) {
  // Uses a 2:1 image with the default paper size. The scale below keeps the aspect ratio: 595 ×
  // 500 / 1000 = 297.5, written as 298.
  auto image = MakeTestImage(1000, 500, ie24RGB);
  TIOParams params;
  TIEMemoryStream stream;
  bool aborting = false;
  const TIEProgressEvent noEvent;
  TProgressRec progress(noEvent, nullptr, aborting);
  IEPostScriptSaveOneStep(stream, *image, params, progress);
  ASSERT_FALSE(aborting) << progress.Error;
  const std::string ps = Text(stream.Data());
  // The header up to the creation date is exact, and the title falls back to "No Title" when none
  // is set.
  EXPECT_EQ(
      ps.substr(0, ps.find("%%CreationDate")),
      "%!PS-Adobe-3.0\r\n%%Creator: Quillmere " + IEProductVersion() + "\r\n%%Title: No Title\r\n");
  // The negative y scale after translating to 842 draws the rows downwards from the top of the
  // page. The page count is padded with spaces to a fixed width.
  EXPECT_NE(ps.find("\r\n%%DocumentData: Clean7Bit\r\n%%LanguageLevel: 2\r\n%%Pages: 1     \r\n"
                    "%%BoundingBox: 0 0 594 841\r\n%%EndComments\r\n%%Page: 1 1\r\n"
                    "0 842 translate\r\n595 -298 scale\r\n1000 500 8\r\n[ 1000 0 0 500 0 0 ]\r\n"
                    "/rstr 1000 string def\r\n/gstr 1000 string def\r\n/bstr 1000 string def\r\n"
                    "{currentfile /ASCII85Decode filter /RunLengthDecode filter rstr readstring "
                    "pop}\r\n"),
            std::string::npos);
  // Everything between %%BeginData and %%EndData is data. Ghostscript reads it through
  // currentfile.
  EXPECT_NE(ps.find("true 3\r\n%%BeginData:      "), std::string::npos);
  // Three blocks per row.
  EXPECT_EQ(CountOf(ps, "~>\r\n"), 1500u);
  // 500 rows × 3 colour planes give 1500 blocks, each ending in "~>".
  EXPECT_TRUE(ps.ends_with("%%EndData\r\nshowpage\r\n%%Trailer\r\n%%EOF\r\n"));
  EXPECT_EQ(params.BitsPerSample, 8);
  EXPECT_EQ(params.SamplesPerPixel, 3);
  EXPECT_TRUE(CrLfLines(ps));

  // The character count of %%BeginData is the data's, without line breaks and end markers.
  const size_t begin = ps.find("%%BeginData:      ") + 18;
  // 18 is the length of "%%BeginData:      ", so stoll reads the declared count that follows it.
  const int64_t declared = std::stoll(ps.substr(begin));
  // The data starts right after "colorimage" and its CR LF, which is 12 characters.
  const size_t data = ps.find("colorimage\r\n") + 12;
  const size_t end = ps.find("%%EndData");
  int64_t characters = 0;
  for (size_t i = data; i < end; ++i) characters += ps[i] != '\r' && ps[i] != '\n';
  // The declared count leaves out the two "~>" characters of each of the 1500 blocks.
  EXPECT_EQ(declared, characters - 2 * 1500);
}

// One choice of pixel format and compression. `decode` is a fragment that must appear in the
// page's PostScript.
struct TPsCase {
  const char* name;
  TIEPixelFormat format;
  TIOPSCompression compression;
  const char* decode;  // the filter chain of the page
  int32_t tolerance;   // 0: lossless, otherwise the largest mean difference
};

class PsCompression : public ::testing::TestWithParam<TPsCase> {};

TEST_P(PsCompression, PagesRenderAsTheImage) {
  const TPsCase& c = GetParam();
  if (!test::HaveTool("gs")) GTEST_SKIP() << "Ghostscript missing";
  TTempDir dir;
  // The JPEG cases use a photo-like image, since lossy coding of the synthetic pattern could
  // exceed the mean tolerance.
  auto image = c.tolerance > 0 ? test::MakePhoto(83, 57) : MakeTestImage(83, 57, c.format, 4);
  auto expected = std::make_unique<TIEBitmap>();
  expected->Assign(image.get());
  // Ghostscript renders colour as RGB, so every format except 1-bit is compared as 24-bit RGB.
  if (expected->PixelFormat() != ie1g) expected->ConvertToPixelFormat(ie24RGB);
  TImageIO io(image.get());
  // The paper has the image's size in points, so rendering at 83 × 57 pixels lines each sample up
  // with one pixel.
  io.Params.PS_PaperWidth = 83;
  io.Params.PS_PaperHeight = 57;
  io.Params.PS_Compression = c.compression;
  const std::string path = dir.File("page.ps");
  io.SaveToFilePS(path);
  ASSERT_FALSE(io.Aborting) << io.LastError();
  EXPECT_EQ(io.Params.FileType, iofPS);
  const std::string ps = Text(ReadFileBytes(path));
  EXPECT_NE(ps.find(c.decode), std::string::npos);
  EXPECT_TRUE(CrLfLines(ps));
  // Renders page 1 at the image's size.
  const TPnm page = RenderGhostscript(path, 1, 83, 57);
  if (c.tolerance == 0)
    EXPECT_EQ(Difference(*expected, page), 0);
  else
    EXPECT_LE(test::MeanDifference(*expected, page), c.tolerance);
  // The same file must also convert to a one-page PDF without messages.
  EXPECT_TRUE(Ps2PdfAccepts(path, 1));
}

// Colour pages have no fax form and use run-length; a 1-bit page has no JPEG form.
INSTANTIATE_TEST_SUITE_P(
    AllChoices, PsCompression,
    ::testing::Values(
        TPsCase{"ColourRle", ie24RGB, ioPS_RLE, "/RunLengthDecode filter rstr", 0},
        TPsCase{"ColourG4", ie24RGB, ioPS_G4FAX, "/RunLengthDecode filter rstr", 0},
        TPsCase{"ColourJpeg", ie24RGB, ioPS_JPEG, "/ASCII85Decode filter << >> /DCTDecode", 5},
        TPsCase{"Gray", ie8g, ioPS_RLE, "/RunLengthDecode filter gstr", 0},
        TPsCase{"BitRle", ie1g, ioPS_RLE, "/RunLengthDecode filter\r\n%%BeginData", 0},
        TPsCase{"BitG4", ie1g, ioPS_G4FAX,
                "/ASCII85Decode filter << /K -1 /BlackIs1 true /Columns 83 /Rows 57 /EndOfLine "
                "false /Uncompressed true /EncodedByteAlign false /EndOfBlock false >> "
                "/CCITTFaxDecode filter\r\n%%BeginData",
                0},
        TPsCase{"BitG3", ie1g, ioPS_G3FAX2D, "<< /K 1 /BlackIs1 true /Columns 83", 0},
        TPsCase{"BitJpeg", ie1g, ioPS_JPEG, "/RunLengthDecode filter\r\n%%BeginData", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Writes a multi-page document with CreatePSFile, then one SaveToPS call per page, then
// ClosePSFile.
TEST(PsDocument, ThreePagesOneTrailerAndTheCountPatched) {
  if (!test::HaveTool("gs") || !test::HaveTool("ps2pdf")) GTEST_SKIP() << "Ghostscript missing";
  TTempDir dir;
  const std::string path = dir.File("three.ps");
  // A stale file at the path shows when the document replaces it.
  test::WriteFileBytes(path, {'o', 'l', 'd'});
  TIEBitmap holder;
  TImageIO io(&holder);
  // The title holds UTF-8 bytes and parentheses, which need escaping in a PostScript string.
  io.Params.PS_Title = "Caf\xC3\xA9 (1)";
  io.CreatePSFile(path);
  std::vector<std::unique_ptr<TIEBitmap>> pages;
  for (int i = 0; i < 3; ++i) {
    // Widths 40, 41 and 42, with the middle page 1-bit and the others 24-bit RGB. Each page keeps
    // its own bitmap for the rendering check.
    pages.push_back(MakeTestImage(40 + i, 30, i == 1 ? ie1g : ie24RGB, uint32_t(i + 21)));
    holder.Assign(pages.back().get());
    io.Params.PS_PaperWidth = 40 + i;
    io.Params.PS_PaperHeight = 30;
    io.SaveToPS();
    ASSERT_FALSE(io.Aborting) << io.LastError();
  }
  // While pages are still being added, the old file is left as it was.
  EXPECT_EQ(ReadFileBytes(path), (std::vector<uint8_t>{'o', 'l', 'd'})) << "replaced at Close only";
  io.ClosePSFile();
  ASSERT_FALSE(io.Aborting) << io.LastError();

  const std::string ps = Text(ReadFileBytes(path));
  EXPECT_TRUE(CrLfLines(ps));
  // After three pages the padded count reads 3, with the same width as for one page.
  EXPECT_NE(ps.find("\r\n%%Pages: 3     \r\n"), std::string::npos);
  // A title outside printable ASCII becomes an escaped string: the file stays 7-bit.
  EXPECT_NE(ps.find("\r\n%%Title: (Caf\\303\\251 \\(1\\))\r\n"), std::string::npos);
  // Every byte of the document must be below 0x80.
  for (const char c : ps) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
  EXPECT_NE(ps.find("%%Page: 1 1\r\n"), std::string::npos);
  EXPECT_NE(ps.find("%%Page: 2 2\r\n"), std::string::npos);
  EXPECT_NE(ps.find("%%Page: 3 3\r\n"), std::string::npos);
  // There is exactly one trailer and one %%EOF, after the last page only.
  EXPECT_EQ(CountOf(ps, "%%Trailer"), 1u);
  EXPECT_EQ(CountOf(ps, "%%EOF"), 1u);
  EXPECT_TRUE(ps.ends_with("showpage\r\n%%Trailer\r\n%%EOF\r\n"));
  // Each page is rendered at its own paper size and compared exactly with its source.
  EXPECT_TRUE(Ps2PdfAccepts(path, 3));
  // Each page was written with its own paper size from the top left corner.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Difference(*pages[size_t(i)], RenderGhostscript(path, i + 1, 40 + i, 30)), 0)
        << "page " << i + 1;
}

TEST(PsDocument, CancelAndFailuresLeaveNothing) {
  TTempDir dir;
  const std::string path = dir.File("doc.ps");
  auto image = MakeTestImage(8, 8, ie24RGB);
  TImageIO io(image.get());
  io.CreatePSFile(path);
  io.SaveToPS();
  // Cancelling after a page has been written, followed by Close, must leave no file at all.
  io.CancelPSFile();
  io.ClosePSFile();
  EXPECT_FALSE(std::filesystem::exists(path));
  // The folder must be empty, so no temporary file remains either.
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("")));
  // Once the document is closed, adding another page throws.
  EXPECT_THROW(io.SaveToPS(), EIEException);
  // A folder that does not exist makes CreatePSFile throw at once.
  EXPECT_THROW(io.CreatePSFile(dir.File("no/such/folder.ps")), EIEException);
}

class PsBatch : public testing_support::TempFolderTest {};

TEST_F(PsBatch, OneDocumentPerInputWithFramesInOrder) {
  if (!test::HaveTool("gs") || !test::HaveTool("ps2pdf")) GTEST_SKIP() << "Ghostscript missing";
  // An animated GIF and a 1-bit PNG are the two inputs. Each must yield its own document.
  const std::string gif = Copy("gif/animated_loop.gif");
  const std::string out = fDir + "out/";
  FileList list;
  // Each output is named after its input's stem, with the extension from the settings.
  list.AppendPaths({gif, Copy("png/basn0g01.png")});
  JobSettings settings;
  settings.Extension = "ps";
  settings.Path = out;
  settings.SizeMode = smPercent;
  testing_support::TScriptedHost host;
  TBatchRunner runner(host);
  ASSERT_TRUE(runner.Start(list, settings, {}));
  EXPECT_EQ(runner.Report().FilesFailed, 0);
  EXPECT_EQ(Names(out), (std::vector<std::string>{"animated_loop.ps", "basn0g01.ps"}));

  // The frame count comes from the GIF itself. The document must have one page per frame.
  const int32_t frames = EnumGIFIm(gif);
  ASSERT_GT(frames, 1);
  const std::string ps = out + "animated_loop.ps";
  EXPECT_TRUE(Ps2PdfAccepts(ps, frames));
  // Page i holds frame i: Ghostscript turns the pages into a PDF with the samples kept
  // losslessly, and poppler extracts them.
  const std::string pdf = fDir + "pages.pdf";
  // Turns off automatic filters and downsampling and chooses Flate, so the PDF keeps the rendered
  // samples losslessly for pdfimages.
  test::RunText(
      "ps2pdf -dAutoFilterColorImages=false -dColorImageFilter=/FlateEncode "
      "-dDownsampleColorImages=false '" +
      ps + "' '" + pdf + "'");
  // pdfimages writes one numbered file per image, page-000.ppm onwards, and the loop below matches
  // image i with frame i.
  test::RunText("pdfimages '" + pdf + "' '" + fDir + "page'");
  for (int32_t i = 0; i < frames; ++i) {
    TIEBitmap frame;
    TImageIO reader(&frame);
    // Each frame is loaded on its own and converted to 24-bit RGB for comparison with the PPM.
    reader.Params.SetImageIndex(i);
    ASSERT_TRUE(reader.LoadFromFile(gif));
    frame.ConvertToPixelFormat(ie24RGB);
    char name[32];
    std::snprintf(name, sizeof name, "page-%03d.ppm", i);
    TPnm page;
    ASSERT_TRUE(test::ParseRendering(ReadFileBytes(fDir + name), page)) << name;
    EXPECT_EQ(Difference(frame, page), 0) << "frame " << i;
  }
  EXPECT_TRUE(Ps2PdfAccepts(out + "basn0g01.ps", 1));
}

}  // namespace
}  // namespace quillmere
