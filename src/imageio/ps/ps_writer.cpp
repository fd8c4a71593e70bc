/*
 * Writes PostScript Level 2 documents page by page. IEPostScriptCreate writes the structuring
 * comments with a fixed-width page count and returns a TIEPSDocument that records where that count
 * and the next page lie. IEPostScriptSave encodes one bitmap through TPageData into parked
 * temporary data (ASCII base-85 over run-length, fax or JPEG bytes), seeks back to rewrite the
 * count, writes the page's operators at NextPage and copies the data after them. IEPostScriptClose
 * writes the trailer at NextPage. The calls must come in that order on the same stream: Create
 * once, Save for each page, Close last.
 */
#include "imageio/ps/ps_writer.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <vector>

#include "imageio/jpeg/jpeg_io.h"
#include "imageio/pdf/parked_data.h"
#include "imageio/pdf/pdf_encoders.h"
#include "imageio/product_info.h"
#include "imageio/tiff/tiff_strip_encoder.h"
#include "imaging/bitmap.h"

namespace quillmere {

namespace {

constexpr const char* kEol = "\r\n";
// Width the page count is padded to, so that rewriting it never changes the header's length.
constexpr int kPagesField = 6;

// ASCII base-85 over data fed in pieces; see IEASCII85EncodeBlock.
class TASCII85Encoder {
 public:
  // Appends to `out`, which must outlive the encoder; bytes are buffered until a group of four is
  // complete or Finish is called.
  explicit TASCII85Encoder(std::string& out) : fOut(out) {}

  void Add(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      fGroup[fFill++] = data[i];
      if (fFill == 4) Group(4);
    }
  }
  // Pads a partial last group with zeros and keeps only bytes + 1 of its digits, e.g. 2 left-over
  // bytes give 3 characters; a partial group never becomes 'z', because Group sees fewer than 4
  // bytes.
  void Finish() {
    if (fFill > 0) {
      for (int i = fFill; i < 4; ++i) fGroup[i] = 0;
      Group(fFill);
    }
    fOut += "~>";
    fOut += kEol;
    // Written counts the two end characters and the CR LF, but Characters does not.
    fWritten += 4;
  }
  // Characters counts data digits only, not line breaks or the end marker; Written counts every
  // byte appended to the output.
  int64_t Characters() const { return fCharacters; }
  size_t Written() const { return fWritten; }

 private:
  // Packs the group big-endian into one 32-bit value and writes its base-85 digits, most
  // significant first.
  void Group(int bytes) {
    const uint32_t v = uint32_t(fGroup[0]) << 24 | uint32_t(fGroup[1]) << 16 |
                       uint32_t(fGroup[2]) << 8 | uint32_t(fGroup[3]);
    int chars = 0;
    // Only a full group of four zero bytes may shrink to 'z'.
    if (bytes == 4 && v == 0) {
      fOut += 'z';
      chars = 1;
    } else {
      char digits[5];
      uint32_t rest = v;
      // Digits are filled from the last, so digits[0] holds the highest power of 85 and a short
      // group keeps its leading bytes + 1 digits.
      for (int i = 4; i >= 0; --i) {
        digits[i] = static_cast<char>('!' + rest % 85);
        rest /= 85;
      }
      chars = bytes + 1;
      fOut.append(digits, static_cast<size_t>(chars));
    }
    fFill = 0;
    fCharacters += chars;
    fWritten += static_cast<size_t>(chars);
    fLine += chars;
    // The break comes after the group that takes the line past 74 characters, so a line holds at
    // most 79 characters.
    if (fLine > 74) {
      fOut += kEol;
      fWritten += 2;
      fLine = 0;
    }
  }

  std::string& fOut;
  uint8_t fGroup[4] = {};
  int fFill = 0;
  int fLine = 0;
  int64_t fCharacters = 0;
  size_t fWritten = 0;
};

// Collects the encoded text of a page in a temporary file, counting its characters.
class TPageData {
 public:
  // Must be checked before any other call; a parked store that is not open is reported through
  // progress.
  bool Open(TProgressRec& progress) {
    if (!fParked.IsOpen()) {
      progress.Fail(fParked.Error());
      return false;
    }
    return true;
  }
  // A whole block: `data`, encoded and ended.
  bool Block(const uint8_t* data, size_t count) {
    TASCII85Encoder encoder(fText);
    encoder.Add(data, count);
    encoder.Finish();
    fCharacters += encoder.Characters();
    return Spill(false);
  }
  // A block fed in pieces.
  void BeginBlock() { fEncoder = std::make_unique<TASCII85Encoder>(fText); }
  bool Add(const uint8_t* data, size_t count) {
    fEncoder->Add(data, count);
    return Spill(false);
  }
  bool EndBlock() {
    fEncoder->Finish();
    fCharacters += fEncoder->Characters();
    fEncoder.reset();
    return Spill(false);
  }
  bool Flush() { return Spill(true); }
  int64_t Characters() const { return fCharacters; }
  TIEParkedData& Parked() { return fParked; }

 private:
  // Moves the buffered text to the parked stream once it reaches 64 KiB, or whenever any is
  // buffered when `all` is set. A failed write sticks in fOk, so every later call returns false.
  bool Spill(bool all) {
    if (!fOk) return false;
    if (fText.size() >= (1 << 16) || (all && !fText.empty())) {
      fOk = fParked.Stream().WriteAll(fText.data(), static_cast<int64_t>(fText.size()));
      fText.clear();
    }
    return fOk;
  }

  TIEParkedData fParked;
  std::string fText;
  std::unique_ptr<TASCII85Encoder> fEncoder;
  int64_t fCharacters = 0;
  bool fOk = true;
};

bool PutText(TIEStream& stream, const std::string& text) {
  return stream.WriteAll(text.data(), static_cast<int64_t>(text.size()));
}

std::string Line(const std::string& text) {
  return text + kEol;
}

// The title as a structuring-comment text: as it is when it is printable ASCII, otherwise
// a PostScript string with escapes, so that the file stays 7-bit clean.
std::string CommentText(const std::string& text) {
  // Text starting with '(' is escaped too, since it would otherwise read as a PostScript string;
  // e.g. "(x)" becomes "(\(x\))". Empty text is returned as it is.
  bool plain = !text.empty() && text.front() != '(';
  for (const char c : text)
    if (c < 0x20 || c > 0x7E) plain = false;
  if (plain || text.empty()) return text;
  std::string out = "(";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c > 0x7E) {
      char octal[8];
      // Bytes outside printable ASCII become three-digit octal escapes.
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += ch;
    }
  }
  return out + ")";
}

std::string CreationDate() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Local time as weekday, month, day, time and four-digit year; the modulo keeps both name
  // lookups inside their tables.
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s %s %02d %02d:%02d:%02d %04d", kDays[local.tm_wday % 7],
                kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, local.tm_year + 1900);
  return buffer;
}

std::string PagesField(int32_t pages) {
  std::string text = std::to_string(pages);
  // For example 12 becomes "12" followed by four spaces.
  if (text.size() < kPagesField) text.append(kPagesField - text.size(), ' ');
  return text;
}

int32_t FitSide(double paper, double side) {
  // Rounds a scaled side to whole points and keeps it between 1 and the paper side, so a tiny
  // image still gets a size and rounding never overruns the paper.
  return static_cast<int32_t>(std::max(1.0, std::min(paper, std::nearbyint(side))));
}

// The image data of one page; false when it failed (progress says why).
bool EncodePage(TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress, TPageData& data) {
  // One-bit images become a single piecewise block (fax or run-length coded). JPEG becomes one
  // block holding a whole JPEG file. Any other image becomes three run-length blocks per row.
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  if (bitmap.PixelFormat() == ie1g) {
    // One-bit rows hold eight pixels to a byte, e.g. width 10 gives 2 bytes.
    const size_t rowBytes = (static_cast<size_t>(w) + 7) / 8;
    bool ok = true;
    const TIEByteSink sink = [&data, &ok](const uint8_t* d, size_t n) {
      // A failed write is remembered, ends the row loop and is handed back to the encoder as
      // false.
      ok = data.Add(d, n) && ok;
      return ok;
    };
    // Fax coding for the fax choices, run-length for the others (JPEG has no 1-bit form).
    std::unique_ptr<TIEStripEncoder> fax;
    if (params.PS_Compression == ioPS_G4FAX || params.PS_Compression == ioPS_G3FAX2D)
      fax = std::make_unique<TIEStripEncoder>(params.PS_Compression == ioPS_G4FAX
                                                  ? TIEStripCoding::ccittG4
                                                  : TIEStripCoding::ccittG3TwoD,
                                              w, h, 1, 1, sink);
    // Built even when fax coding is chosen; only the selected encoder is fed and finished.
    TIERunLengthEncoder runLength(sink);
    data.BeginBlock();
    for (int32_t y = 0; y < h && ok; ++y) {
      const uint8_t* row = bitmap.ScanLine(y);
      if (!row) return progress.Fail("The image has no row " + std::to_string(y)), false;
      if (fax ? !fax->Add(row) : !runLength.Add(row, rowBytes)) break;
      if (progress.Aborting) return false;
      progress.Report(static_cast<int32_t>(int64_t(y) * 100 / h));
    }
    // Finish runs even after a failed write, so the encoder flushes what it holds before the block
    // is ended.
    const bool coded = fax ? fax->Finish() : runLength.Finish();
    ok = data.EndBlock() && ok;
    if (!ok)
      progress.Fail("Cannot write the page data to a temporary file");
    else if (!coded)
      progress.Fail(fax ? fax->Error() : "The page data could not be coded");
    return ok && coded;
  }
  if (params.PS_Compression == ioPS_JPEG) {
    // The whole JPEG file is built in memory first and then becomes one base-85 block for the
    // DCTDecode filter.
    TIOParams jpegParams = params;
    jpegParams.ResetInfo();
    // The page declares three components.
    jpegParams.JPEG_ColorSpace = ioJPEG_YCbCr;
    TIEMemoryStream jpeg;
    WriteJpegStream(jpeg, bitmap, jpegParams, progress);
    // WriteJpegStream reports failure only through progress, so Aborting is the test, and a
    // failure that gave no reason gets one.
    if (progress.Aborting) {
      if (progress.Error.empty()) progress.Fail("The JPEG data of the page could not be written");
      return false;
    }
    if (!data.Block(jpeg.Data().data(), jpeg.Data().size())) {
      progress.Fail("Cannot write the page data to a temporary file");
      return false;
    }
    return true;
  }
  // Each row becomes three separately run-length coded and ended blocks, red, green and blue,
  // because each colour procedure of the page opens its own filter chain on the file for every row
  // it reads.
  std::vector<uint8_t> channel(static_cast<size_t>(w));
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    if (!row) return progress.Fail("The image has no row " + std::to_string(y)), false;
    // Rows hold blue, green, red; the page reads red, green, blue.
    for (int c = 2; c >= 0; --c) {
      // With c = 2 this takes byte 3x + 2 of each pixel, which is red in this row layout.
      for (int32_t x = 0; x < w; ++x) channel[static_cast<size_t>(x)] = row[3 * x + c];
      const std::string packed = IEPSRunLengthEncode(
          std::string_view(reinterpret_cast<const char*>(channel.data()), channel.size()));
      if (!data.Block(reinterpret_cast<const uint8_t*>(packed.data()), packed.size())) {
        progress.Fail("Cannot write the page data to a temporary file");
        return false;
      }
    }
    if (progress.Aborting) return false;
    progress.Report(static_cast<int32_t>(int64_t(y) * 100 / h));
  }
  return true;
}

}  // namespace

// Encodes one whole block into `dest`, adding its data digits to `counter`.
size_t IEASCII85EncodeBlock(const uint8_t* source, size_t count, std::string& dest,
                            int64_t& counter) {
  TASCII85Encoder encoder(dest);
  encoder.Add(source, count);
  encoder.Finish();
  counter += encoder.Characters();
  return encoder.Written();
}

std::unique_ptr<TIEPSDocument> IEPostScriptCreate(TIEStream& stream, const TIOParams& params) {
  auto document = std::make_unique<TIEPSDocument>();
  std::string header;
  // PagesLine is taken before the count line is appended, so it points at the start of "%%Pages:
  // "; this holds because the header goes out in one write at the stream's current position.
  header += Line("%!PS-Adobe-3.0");
  header += Line("%%Creator: " + IEProductNameAndVersion());
  header += Line("%%Title: " + CommentText(params.PS_Title));
  header += Line("%%CreationDate: " + CreationDate());
  header += Line("%%DocumentData: Clean7Bit");
  header += Line("%%LanguageLevel: 2");
  document->PagesLine = stream.Position() + static_cast<int64_t>(header.size());
  header += Line("%%Pages: " + PagesField(0));
  // The box runs from 0 to side - 1, e.g. 612 x 792 paper gives "0 0 611 791".
  header += Line("%%BoundingBox: 0 0 " + std::to_string(params.PS_PaperWidth - 1) + " " +
                 std::to_string(params.PS_PaperHeight - 1));
  header += Line("%%EndComments");
  if (!PutText(stream, header)) return nullptr;
  document->NextPage = stream.Position();
  return document;
}

void IEPostScriptSave(TIEPSDocument& document, TIEStream& stream, TIEBitmap& bitmap,
                      TProgressRec& progress, TIOParams& params) {
  // Any format but 1-bit and 24-bit RGB is converted in place, so the caller's bitmap changes.
  if (bitmap.PixelFormat() != ie1g && bitmap.PixelFormat() != ie24RGB)
    bitmap.ConvertToPixelFormat(ie24RGB);
  // Checked again because the conversion may leave the format as it was.
  if (bitmap.PixelFormat() != ie1g && bitmap.PixelFormat() != ie24RGB) {
    progress.Fail("The image cannot be converted to 24-bit colour");
    return;
  }
  const bool oneBit = bitmap.PixelFormat() == ie1g;
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const int32_t paperWidth = params.PS_PaperWidth, paperHeight = params.PS_PaperHeight;
  // These tell the caller how the page was written.
  params.BitsPerSample = oneBit ? 1 : 8;
  params.SamplesPerPixel = oneBit ? 1 : 3;

  TPageData data;
  // The page data is encoded into the parked store before the document is touched, so its
  // character count is known for %%BeginData and a failed encoding leaves the stream as it was.
  if (!data.Open(progress) || !EncodePage(bitmap, params, progress, data)) return;
  if (!data.Flush()) {
    progress.Fail("Cannot write the page data to a temporary file");
    return;
  }

  const int32_t n = document.Pages + 1;
  // One scale for both sides keeps the aspect ratio: a 1000 x 500 image on 612 x 792 paper gives s
  // = 0.612 and a 612 x 306 point image.
  const double s = std::min(double(paperWidth) / w, double(paperHeight) / h);
  const std::string W = std::to_string(w), H = std::to_string(h);
  std::string page;
  page += Line("%%Page: " + std::to_string(n) + " " + std::to_string(n));
  // The matrix [w 0 0 h 0 0] puts image row 0 at user y 0, which the translate and the negative y
  // scale place at the top of the paper.
  page += Line("0 " + std::to_string(paperHeight) + " translate");
  page += Line(std::to_string(FitSide(paperWidth, w * s)) + " -" +
               std::to_string(FitSide(paperHeight, h * s)) + " scale");
  page += Line(W + " " + H + " " + (oneBit ? "1" : "8"));
  page += Line("[ " + W + " 0 0 " + H + " 0 0 ]");
  const std::string beginData =
      Line("%%BeginData:      " + std::to_string(data.Characters()) + " ASCII Bytes");
  // The filter's /K and layout keys must match how TIEStripEncoder coded the rows: -1 for G4, 1
  // for two-dimensional G3, no end-of-line codes, no byte alignment, no end-of-block.
  if (oneBit && (params.PS_Compression == ioPS_G4FAX || params.PS_Compression == ioPS_G3FAX2D)) {
    // The fax data codes the stored bits as they are (1 = white), so its black runs are white.
    page += Line(std::string("currentfile /ASCII85Decode filter << /K ") +
                 (params.PS_Compression == ioPS_G4FAX ? "-1" : "1") + " /BlackIs1 true /Columns " +
                 W + " /Rows " + H +
                 " /EndOfLine false /Uncompressed true /EncodedByteAlign false /EndOfBlock false"
                 " >> /CCITTFaxDecode filter");
    page += beginData;
    page += Line("image");
  } else if (oneBit) {
    page += Line("currentfile /ASCII85Decode filter /RunLengthDecode filter");
    page += beginData;
    page += Line("image");
  } else if (params.PS_Compression == ioPS_JPEG) {
    page += Line("currentfile /ASCII85Decode filter << >> /DCTDecode filter");
    // One data source with three interleaved components.
    page += Line("false 3");
    page += beginData;
    page += Line("colorimage");
  } else {
    // Three W-byte strings, one per colour, which the procedures below refill for each row.
    for (const char* name : {"rstr", "gstr", "bstr"})
      page += Line(std::string("/") + name + " " + W + " string def");
    for (const char* name : {"rstr", "gstr", "bstr"})
      page += Line(std::string("{currentfile /ASCII85Decode filter /RunLengthDecode filter ") +
                   name + " readstring pop}");
    // Each of the three colours comes from its own procedure, in the order red, green, blue.
    page += Line("true 3");
    page += beginData;
    page += Line("colorimage");
  }

  // The page count in the header keeps its width, so the rest of the file stays in place.
  if (!stream.Seek(document.PagesLine) || !PutText(stream, "%%Pages: " + PagesField(n)) ||
      !stream.Seek(document.NextPage) || !PutText(stream, page) || !data.Parked().CopyTo(stream) ||
      !PutText(stream, Line("%%EndData") + Line("showpage"))) {
    progress.Fail("The page could not be written completely");
    return;
  }
  document.Pages = n;
  document.NextPage = stream.Position();
}

bool IEPostScriptClose(TIEPSDocument& document, TIEStream& stream) {
  // The trailer goes at NextPage, and the stream is truncated at its end only when it is longer
  // than that.
  if (!stream.Seek(document.NextPage) || !PutText(stream, Line("%%Trailer") + Line("%%EOF")))
    return false;
  // Nothing of an unfinished page may follow the trailer.
  const int64_t end = stream.Position();
  return stream.Size() == end || stream.Truncate(end);
}

void IEPostScriptSaveOneStep(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                             TProgressRec& progress) {
  std::unique_ptr<TIEPSDocument> document = IEPostScriptCreate(stream, params);
  if (!document) {
    progress.Fail("The document could not be written");
    return;
  }
  IEPostScriptSave(*document, stream, bitmap, progress, params);
  // A failed page skips the trailer.
  if (progress.Aborting) return;
  if (!IEPostScriptClose(*document, stream)) progress.Fail("The document could not be written");
}

}  // namespace quillmere
