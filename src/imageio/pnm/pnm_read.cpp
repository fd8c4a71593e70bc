/*
 * Parses a PNM or PAM header, checks it against the stream's size, then decodes the raster row by
 * row into a bitmap. TByteSource buffers the stream and is shared by the header reader and the
 * raster reader, so the raster starts exactly at the byte where the header ended.
 * ReadCheckedHeader fills a TPXMHeader, SetReadParams copies it into the params, and TargetFormat
 * picks the pixel format. Decode then allocates the bitmap and converts each row of raw samples,
 * scaled from 0..maxval, into that format. Each failure goes through progress.Fail with a message,
 * and the caller's steps stop there.
 */
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imageio/pnm/pnm_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"

namespace quillmere {

namespace {

// A header longer than this is no header: comments that never end, a stream of blanks.
constexpr int64_t kMaxHeaderBytes = 1 << 20;

// The tuple kind decides the target format, and it decides whether a pixel's value comes from one
// sample or from three.
enum TTuple { ttBlackAndWhite, ttGray, ttRGB };

struct TPXMHeader {
  // The digit after 'P'; 7 is an arbitrary map, 1 to 3 are plain (decimal text), 4 to 6 are raw
  // (binary).
  int32_t Magic = 0;  // 1..7
  int64_t Width = 0;
  int64_t Height = 0;
  int32_t Channels = 0;  // samples per pixel, the alpha sample included
  // At least 1 and at most 65535 once CheckSize has passed; bitmaps (P1, P4) get 1.
  int32_t MaxVal = 0;
  TTuple Tuple = ttGray;
  bool Alpha = false;
  std::vector<std::string> Comments;
  // Stream position of the first raster byte, used to work out how many raster bytes the file can
  // still hold.
  int64_t DataStart = 0;

  bool Plain() const { return Magic <= 3; }
  bool Bitmap() const { return Magic == 1 || Magic == 4; }
  // Raw samples take two bytes, most significant first, when the maxval needs more than 8 bits,
  // e.g. maxval 1000 gives 2.
  int32_t SampleBytes() const { return MaxVal > 255 ? 2 : 1; }
};

std::string SizeText(int64_t w, int64_t h) {
  return std::to_string(w) + " x " + std::to_string(h);
}

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Buffered reading with one byte of look-ahead; -1 at the end of the stream.
class TByteSource {
 public:
  // fBase is the stream position that matches fBuffer[0]; starting at the stream's current
  // position lets Position() report absolute offsets.
  explicit TByteSource(TIEStream& stream) : fStream(stream), fBase(stream.Position()) {}

  int Peek() {
    if (fAt == fBuffer.size() && !Fill()) return -1;
    return fBuffer[fAt];
  }
  int Get() {
    const int c = Peek();
    if (c >= 0) ++fAt;
    return c;
  }
  // Copies in chunks across refills and returns false if the stream ends before count bytes have
  // come.
  bool Read(uint8_t* out, size_t count) {
    while (count > 0) {
      if (fAt == fBuffer.size() && !Fill()) return false;
      const size_t n = std::min(count, fBuffer.size() - fAt);
      std::memcpy(out, fBuffer.data() + fAt, n);
      fAt += n;
      out += n;
      count -= n;
    }
    return true;
  }
  int64_t Position() const { return fBase + static_cast<int64_t>(fAt); }

 private:
  // fBase moves past the old buffer before refilling, so Position() does not change across a
  // refill. For example, with fBase 0, a full 65536-byte buffer and fAt 65536, the position 65536
  // becomes fBase 65536 with fAt 0. An empty read leaves the buffer empty, which Peek reports as
  // -1.
  bool Fill() {
    fBase += static_cast<int64_t>(fBuffer.size());
    fBuffer.resize(1 << 16);
    const int64_t got = fStream.Read(fBuffer.data(), static_cast<int64_t>(fBuffer.size()));
    fBuffer.resize(got > 0 ? static_cast<size_t>(got) : 0);
    fAt = 0;
    return !fBuffer.empty();
  }

  TIEStream& fStream;
  std::vector<uint8_t> fBuffer;
  size_t fAt = 0;
  int64_t fBase;
};

// Reads the header byte by byte through the shared source and writes the result into the caller's
// TPXMHeader; each error becomes progress.Fail and a false return.
class THeaderReader {
 public:
  THeaderReader(TByteSource& source, TPXMHeader& h, TProgressRec& progress)
      : fIn(source), fH(h), fProgress(progress) {}

  bool Read() {
    const int p = fIn.Get();
    const int m = fIn.Get();
    if (p != 'P' || m < '1' || m > '7') return Fail("Not a PNM file: no P1 to P7 signature");
    fH.Magic = m - '0';
    return fH.Magic == 7 ? ReadArbitraryMap() : ReadClassic();
  }

 private:
  bool Fail(const std::string& why) {
    fProgress.Fail(why);
    return false;
  }

  // Called with the '#' already consumed. The comment runs to the first CR or LF, and that byte is
  // consumed too; one leading blank is dropped, so "# made by" is stored as "made by".
  void Comment() {
    std::string text;
    int c = fIn.Get();
    while (c >= 0 && c != '\n' && c != '\r') {
      text += static_cast<char>(c);
      c = fIn.Get();
    }
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    fH.Comments.push_back(std::move(text));
  }

  // The next token of the header, blanks and comments skipped; a comment also ends a token.
  // Empty at the end of the stream or past the header limit.
  std::string Token() {
    std::string t;
    fEndedByComment = false;
    for (;;) {
      // Compares the absolute stream position with the limit, so a header of blanks or endless
      // comments stops after about 1 MiB.
      if (fIn.Position() > kMaxHeaderBytes) return {};
      const int c = fIn.Peek();
      if (c < 0) return t;
      if (c == '#') {
        fIn.Get();
        Comment();
        // A comment that ends a token has already consumed its line end, and ReadClassic must then
        // consume no separator byte; the flag records this.
        if (!t.empty()) {
          fEndedByComment = true;
          return t;
        }
      } else if (IsSpace(c)) {
        if (!t.empty()) return t;
        fIn.Get();
      } else {
        t += static_cast<char>(fIn.Get());
        // A token of 65 characters is cut off here; Number rejects it as too long.
        if (t.size() > 64) return t;
      }
    }
  }

  // Only plain digits pass, so a sign or a fraction is rejected. With at most 12 digits the value
  // stays below 10^12, so stoll cannot overflow.
  bool Number(const char* what, int64_t limit, int64_t& value) {
    const std::string t = Token();
    if (t.empty()) return Fail(std::string("The PNM header ends before its ") + what);
    if (!std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        t.size() > 12)
      return Fail(std::string("The PNM header's ") + what + " is not a number: \"" + t + "\"");
    value = std::stoll(t);
    if (value > limit)
      return Fail(std::string("The PNM header's ") + what + " " + t + " is above " +
                  std::to_string(limit));
    return true;
  }

  // Runs only after the whole header is read, so an empty size or a maxval outside 1..65535 is
  // reported with its actual values.
  bool CheckSize() {
    if (fH.Width == 0 || fH.Height == 0)
      return Fail("The PNM image is empty (" + SizeText(fH.Width, fH.Height) + " pixels)");
    if (fH.MaxVal < 1 || fH.MaxVal > 65535)
      return Fail("The PNM maxval " + std::to_string(fH.MaxVal) + " is outside 1 to 65535");
    return true;
  }

  bool ReadClassic() {
    if (!Number("width", INT32_MAX, fH.Width) || !Number("height", INT32_MAX, fH.Height))
      return false;
    int64_t maxval = 1;
    // Bitmaps have no maxval field; their samples are 0 or 1.
    if (!fH.Bitmap() && !Number("maxval", INT32_MAX, maxval)) return false;
    fH.MaxVal = static_cast<int32_t>(maxval);
    fH.Tuple = fH.Bitmap() ? ttBlackAndWhite : fH.Magic == 2 || fH.Magic == 5 ? ttGray : ttRGB;
    fH.Channels = fH.Tuple == ttRGB ? 3 : 1;
    // One blank (or a comment up to its line end) separates the header from the raster.
    if (!fEndedByComment) {
      // Only one separator byte is consumed after the last number, because raw data may begin with
      // a byte that looks like a blank. For "P5 4 3 255\n", the '\n' is taken and DataStart points
      // just past it. A plain file may end here and still pass on to the size checks.
      if (fIn.Peek() == '#') {
        fIn.Get();
        Comment();
      } else if (fIn.Get() < 0 && !fH.Plain()) {
        return Fail("The PNM file ends after its header");
      }
    }
    fH.DataStart = fIn.Position();
    return CheckSize();
  }

  // Fields may come in any order and may repeat, the last value winning; TUPLTYPE lines add up
  // instead. ENDHDR ends the header, and anything other than the known keys fails.
  bool ReadArbitraryMap() {
    std::string tuple;
    int64_t depth = -1, maxval = -1;
    bool width = false, height = false;
    for (;;) {
      const std::string key = Token();
      if (key.empty()) return Fail("The PAM header has no ENDHDR line");
      if (key == "ENDHDR") break;
      if (key == "WIDTH") {
        if (!Number("width", INT32_MAX, fH.Width)) return false;
        width = true;
      } else if (key == "HEIGHT") {
        if (!Number("height", INT32_MAX, fH.Height)) return false;
        height = true;
      } else if (key == "DEPTH") {
        if (!Number("depth", INT32_MAX, depth)) return false;
      } else if (key == "MAXVAL") {
        if (!Number("maxval", INT32_MAX, maxval)) return false;
      } else if (key == "TUPLTYPE") {
        // The rest of the line; several lines are joined with blanks.
        std::string value;
        int c = fIn.Peek();
        while (c == ' ' || c == '\t') c = (fIn.Get(), fIn.Peek());
        while (c >= 0 && c != '\n' && c != '\r') {
          value += static_cast<char>(fIn.Get());
          c = fIn.Peek();
          if (value.size() > 256) return Fail("The PAM tuple type is too long");
        }
        while (!value.empty() && IsSpace(value.back())) value.pop_back();
        tuple += (tuple.empty() ? "" : " ") + value;
      } else {
        return Fail("Unknown PAM header field \"" + key + "\"");
      }
    }
    // The rest of the ENDHDR line.
    int c = fIn.Get();
    while (c == ' ' || c == '\t' || c == '\r') c = fIn.Get();
    if (c != '\n' && c >= 0) return Fail("The PAM ENDHDR line goes on after ENDHDR");
    fH.DataStart = fIn.Position();
    if (!width || !height || depth < 0 || maxval < 0)
      return Fail("The PAM header lacks one of WIDTH, HEIGHT, DEPTH and MAXVAL");
    if (depth < 1 || depth > 4)
      return Fail("PAM images of depth " + std::to_string(depth) + " are not supported");
    fH.Channels = static_cast<int32_t>(depth);
    // A maxval above INT32_MAX is capped so it fits the field; CheckSize then rejects it as
    // outside 1..65535.
    fH.MaxVal = static_cast<int32_t>(std::min<int64_t>(maxval, INT32_MAX));
    struct TKnown {
      const char* Name;
      TTuple Tuple;
      int32_t Channels;
    };
    static constexpr TKnown kKnown[] = {{"BLACKANDWHITE", ttBlackAndWhite, 1},
                                        {"GRAYSCALE", ttGray, 1},
                                        {"RGB", ttRGB, 3},
                                        {"BLACKANDWHITE_ALPHA", ttBlackAndWhite, 2},
                                        {"GRAYSCALE_ALPHA", ttGray, 2},
                                        {"RGB_ALPHA", ttRGB, 4}};
    const TKnown* known = nullptr;
    // The match must be exact and case-sensitive, so "RGB_ALPHA" must not be joined with another
    // TUPLTYPE line.
    for (const TKnown& k : kKnown)
      if (tuple == k.Name) known = &k;
    if (known != nullptr) {
      if (known->Channels != fH.Channels)
        return Fail("The PAM tuple type " + tuple + " does not have depth " +
                    std::to_string(depth));
      fH.Tuple = known->Tuple;
    } else {
      // Without a known tuple type the depth tells: gray, gray and alpha, RGB, RGB and alpha.
      fH.Tuple = fH.Channels >= 3 ? ttRGB : ttGray;
    }
    fH.Alpha = fH.Channels == 2 || fH.Channels == 4;
    // A black-and-white map whose maxval is not 1 is decoded as a graymap, so its values are
    // scaled instead of being tested for zero.
    if (fH.Tuple == ttBlackAndWhite && fH.MaxVal != 1) fH.Tuple = ttGray;
    return CheckSize();
  }

  TByteSource& fIn;
  TPXMHeader& fH;
  TProgressRec& fProgress;
  bool fEndedByComment = false;
};

// The header, and whether the file can hold the raster it announces.
bool ReadCheckedHeader(TIEStream& stream, TByteSource& source, TPXMHeader& h,
                       TProgressRec& progress) {
  // Fails, before any pixel memory is taken, on a bad header, a frame larger than allowed, or a
  // file too short for the announced raster.
  if (!THeaderReader(source, h, progress).Read()) return false;
  if (!IEFrameSizeAllowed(h.Width, h.Height)) {
    progress.Fail(IEFrameTooLargeMessage(h.Width, h.Height));
    return false;
  }
  const int64_t held = std::max<int64_t>(stream.Size() - h.DataStart, 0);
  const int64_t samples = h.Width * h.Height * h.Channels;
  int64_t needed = 0;
  // A raw bitmap packs each row into whole bytes; for example 10 × 3 needs (10+7)/8 = 2 bytes per
  // row, 6 bytes in all.
  if (h.Magic == 4)
    needed = (h.Width + 7) / 8 * h.Height;
  else if (h.Magic == 1)
    needed = samples;  // the digits of a plain bitmap need no blanks between them
  else if (h.Plain())
    needed = samples * 2 - 1;
  else
    needed = samples * h.SampleBytes();
  if (held < needed) {
    progress.Fail("The PNM file is cut short: the " + SizeText(h.Width, h.Height) +
                  " image needs " + (h.Plain() ? "at least " : "") + std::to_string(needed) +
                  " bytes of raster, the file holds " + std::to_string(held));
    return false;
  }
  return true;
}

// Without NativePixelFormat, everything except a bitmap becomes ie24RGB, including deep and gray
// images.
TIEPixelFormat TargetFormat(const TPXMHeader& h, bool native) {
  if (h.Tuple == ttBlackAndWhite) return ie1g;
  if (!native) return ie24RGB;
  if (h.Tuple == ttGray) return h.MaxVal > 255 ? ie16g : ie8g;
  return h.MaxVal > 255 ? ie48RGB : ie24RGB;
}

void SetReadParams(const TPXMHeader& h, TIOParams& params) {
  const auto width = static_cast<int32_t>(h.Width);
  const auto height = static_cast<int32_t>(h.Height);
  params.SetWidth(width);
  params.SetHeight(height);
  params.OriginalWidth = width;
  params.OriginalHeight = height;
  const TIEGlobalSettings& g = IEGlobalSettings();
  params.SetDpiX(g.DefaultDpiX);
  params.SetDpiY(g.DefaultDpiY);
  params.SetImageCount(1);
  // Matches the target format's depth rather than the file's: any maxval up to 255 counts as 8
  // bits.
  params.BitsPerSample = h.Tuple == ttBlackAndWhite ? 1 : h.MaxVal > 255 ? 16 : 8;
  params.SamplesPerPixel = h.Channels;
  params.PXM_Comments = h.Comments;
}

class TRasterReader {
 public:
  TRasterReader(TByteSource& source, const TPXMHeader& h, TProgressRec& progress)
      : fIn(source), fH(h), fProgress(progress) {}

  // One row of samples, as stored (0..maxval), Width × Channels of them.
  bool Row(std::vector<uint32_t>& samples) {
    // For P1 and P4 the channel count is 1, so count equals the width.
    const size_t count = static_cast<size_t>(fH.Width) * static_cast<size_t>(fH.Channels);
    samples.resize(count);
    if (fH.Magic == 4) {
      fBytes.resize(static_cast<size_t>((fH.Width + 7) / 8));
      if (!fIn.Read(fBytes.data(), fBytes.size())) return Short();
      // Bits come most significant first; for example, pixel 10 is bit 7-2 = 5 of byte 1.
      for (size_t x = 0; x < count; ++x) samples[x] = fBytes[x >> 3] >> (7 - (x & 7)) & 1;
      return true;
    }
    if (fH.Magic == 1) {
      // Plain bitmap digits may run together without blanks, so each character is one sample.
      for (size_t x = 0; x < count; ++x) {
        const int c = NextNonBlank();
        if (c < 0) return Short();
        if (c != '0' && c != '1')
          return Fail("The plain PBM raster holds a character other than 0 and 1");
        samples[x] = static_cast<uint32_t>(c - '0');
      }
      return true;
    }
    if (fH.Plain()) {
      for (size_t x = 0; x < count; ++x)
        if (!PlainValue(samples[x])) return false;
      return true;
    }
    const size_t bytes = static_cast<size_t>(fH.SampleBytes());
    fBytes.resize(count * bytes);
    if (!fIn.Read(fBytes.data(), fBytes.size())) return Short();
    const auto maxval = static_cast<uint32_t>(fH.MaxVal);
    for (size_t x = 0; x < count; ++x) {
      // Two-byte samples are big-endian, high byte first.
      const uint32_t v = bytes == 2 ? uint32_t{fBytes[2 * x]} << 8 | fBytes[2 * x + 1] : fBytes[x];
      samples[x] = std::min(v, maxval);  // a raw sample above the maxval counts as the maxval
    }
    return true;
  }

 private:
  bool Fail(const std::string& why) {
    fProgress.Fail(why);
    return false;
  }
  bool Short() { return Fail("The PNM raster ends early"); }

  // Comments may appear inside a plain raster as well; each one is skipped up to its line end.
  int NextNonBlank() {
    for (;;) {
      const int c = fIn.Get();
      if (c == '#') {
        int d = fIn.Get();
        while (d >= 0 && d != '\n' && d != '\r') d = fIn.Get();
        continue;
      }
      if (c < 0 || !IsSpace(c)) return c;
    }
  }

  bool PlainValue(uint32_t& value) {
    int c = NextNonBlank();
    if (c < 0) return Short();
    uint64_t v = 0;
    int digits = 0;
    while (c >= '0' && c <= '9') {
      v = v * 10 + static_cast<uint32_t>(c - '0');
      // Reading stops after the seventh digit. A value with seven or more digits and no leading
      // zeros is already above 65535, so the maxval test below rejects it.
      if (++digits > 6) break;
      const int next = fIn.Peek();
      if (next < '0' || next > '9') break;
      c = fIn.Get();
    }
    if (digits == 0) return Fail("The plain PNM raster holds a character that is not a number");
    if (v > static_cast<uint64_t>(fH.MaxVal))
      return Fail("The plain PNM raster holds the value " + std::to_string(v) +
                  ", above the maxval " + std::to_string(fH.MaxVal));
    value = static_cast<uint32_t>(v);
    return true;
  }

  TByteSource& fIn;
  const TPXMHeader& fH;
  TProgressRec& fProgress;
  std::vector<uint8_t> fBytes;
};

bool Decode(TByteSource& source, const TPXMHeader& h, TIEBitmap& bitmap, TIEPixelFormat format,
            TProgressRec& progress) {
  const auto width = static_cast<int32_t>(h.Width);
  const auto height = static_cast<int32_t>(h.Height);
  // Allocation happens only after the header and size checks, so a bad file costs no pixel memory.
  if (!bitmap.Allocate(width, height, format)) {
    progress.Fail("Not enough memory for a " + SizeText(width, height) + " image");
    return false;
  }
  bitmap.RemoveAlphaChannel();
  TIEBitmap* alpha = nullptr;
  // Only the _ALPHA variants ask for an alpha plane; without one the image cannot be read.
  if (h.Alpha && (alpha = bitmap.GetAlphaChannel()) == nullptr) {
    progress.Fail("Not enough memory for the alpha plane of a " + SizeText(width, height) +
                  " image");
    return false;
  }
  const uint64_t maxval = static_cast<uint64_t>(h.MaxVal);
  // Rounds to the nearest value: with maxval 1000, sample 500 gives (127500 + 500) / 1000 = 128.
  // to16 works the same way, so with maxval 255, sample 128 gives 32896 = 128 × 257.
  const auto to8 = [maxval](uint32_t v) {
    return static_cast<uint8_t>((v * uint64_t{255} + maxval / 2) / maxval);
  };
  const auto to16 = [maxval](uint32_t v) {
    return static_cast<uint16_t>((v * uint64_t{65535} + maxval / 2) / maxval);
  };
  const size_t channels = static_cast<size_t>(h.Channels);
  // The colour samples come first, with alpha as the pixel's last sample.
  const size_t colour = h.Alpha ? channels - 1 : channels;
  // A bitmap's 1 is black, an arbitrary map's black-and-white 1 is white, as in ie1g.
  const bool inverted = h.Bitmap();
  TRasterReader reader(source, h, progress);
  std::vector<uint32_t> s;
  for (int32_t y = 0; y < height; ++y) {
    progress.Report(static_cast<int32_t>(int64_t{y} * 100 / height));
    if (!reader.Row(s)) return false;
    uint8_t* out = bitmap.ScanLine(y);
    // The raster row has already been consumed, so skipping a missing scanline keeps the following
    // rows aligned.
    if (out == nullptr) continue;
    switch (format) {
      case ie1g:
        // The row is cleared first because only white bits are set. Only the first sample of each
        // pixel counts, which skips the alpha sample.
        std::memset(out, 0, static_cast<size_t>((width + 7) / 8));
        for (int32_t x = 0; x < width; ++x)
          if ((s[static_cast<size_t>(x) * channels] != 0) != inverted)
            out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        break;
      case ie8g:
        for (int32_t x = 0; x < width; ++x) out[x] = to8(s[static_cast<size_t>(x) * channels]);
        break;
      case ie16g:
        for (int32_t x = 0; x < width; ++x) {
          const uint16_t v = to16(s[static_cast<size_t>(x) * channels]);
          // Samples are stored in the machine's byte order, unlike the big-endian file.
          std::memcpy(out + 2 * x, &v, 2);
        }
        break;
      case ie48RGB:
        for (int32_t x = 0; x < width; ++x) {
          const uint32_t* p = s.data() + static_cast<size_t>(x) * channels;
          const TRGB48 v{to16(p[0]), to16(p[1]), to16(p[2])};
          std::memcpy(out + 6 * x, &v, 6);
        }
        break;
      // ie24RGB: an RGB tuple converts each channel; a gray tuple repeats its single sample three
      // times.
      default: {
        TRGB* rgb = reinterpret_cast<TRGB*>(out);
        for (int32_t x = 0; x < width; ++x) {
          const uint32_t* p = s.data() + static_cast<size_t>(x) * channels;
          rgb[x] = colour == 3 ? CreateRGB(to8(p[0]), to8(p[1]), to8(p[2]))
                               : TRGB{to8(p[0]), to8(p[0]), to8(p[0])};
        }
        break;
      }
    }
    if (alpha != nullptr) {
      if (uint8_t* a = alpha->ScanLine(y))
        for (int32_t x = 0; x < width; ++x)
          a[x] = to8(s[static_cast<size_t>(x) * channels + channels - 1]);
    }
  }
  if (alpha != nullptr) alpha->SetFull(false);
  progress.Report(100);
  return true;
}

}  // namespace

void ReadPXMStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress) {
  // Information left by an earlier image is cleared first, so a failed read does not leave stale
  // values in the params.
  params.ResetInfo();
  TByteSource source(stream);
  TPXMHeader h;
  if (!ReadCheckedHeader(stream, source, h, progress)) return;
  SetReadParams(h, params);
  const TIEPixelFormat format = TargetFormat(h, params.NativePixelFormat);
  params.HeaderPixelFormat = format;
  // A failed decode also sets Aborting, in addition to the message that Decode has already given.
  if (!Decode(source, h, bitmap, format, progress)) progress.Aborting = true;
}

// Does the same checks as a full read, including the file-size check, but allocates and decodes
// nothing.
bool ReadPXMHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress) {
  params.ResetInfo();
  TByteSource source(stream);
  TPXMHeader h;
  if (!ReadCheckedHeader(stream, source, h, progress)) return false;
  SetReadParams(h, params);
  params.HeaderPixelFormat = TargetFormat(h, params.NativePixelFormat);
  return true;
}

}  // namespace quillmere
