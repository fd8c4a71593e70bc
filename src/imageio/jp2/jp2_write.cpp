/*
 * Encodes a bitmap with OpenJPEG as a bare codestream, wrapped in JP2 boxes when asked. MakePlan
 * settles the colour space and component precision, writing the choices a gray bitmap forces back
 * into the record. Fill copies the rows into OpenJPEG's components, and Encode sets the coding
 * parameters and drives start, encode and end of compression through a TOpjStream. For a JP2 file
 * the header boxes and a placeholder codestream box header go out first, and the box length is
 * written back once the codestream's size is known. Progress runs to 20 while filling, then to 100
 * when done.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imageio/jp2/jp2_boxes.h"
#include "imageio/jp2/jp2_glue.h"
#include "imageio/jp2/jp2_io.h"
#include "imaging/bitmap.h"
#include "imaging/global_settings.h"
#include "imaging/resample.h"

namespace quillmere {

namespace {

// Resolution levels of the wavelet transform (five decompositions), as OpenJPEG's own
// encoder uses by default.
constexpr int32_t kResolutions = 6;
// The strongest compression a rate may ask for: 1000 to 1.
constexpr double kMinRate = 0.001;
// A codestream box whose raw image is smaller than this gets a 32-bit length.
constexpr int64_t kShortBoxLimit = int64_t{1} << 31;

// Written big-endian by Put32 as the box type.
constexpr uint32_t kBoxCodestream = 0x6A703263;  // "jp2c"

// What the components hold and how they are coded.
struct TPlan {
  // One luminance component when set, three otherwise.
  bool gray = false;
  bool transform = false;  // the multiple-component (YCbCr) transform
  // Bits per component, 1 to 16.
  int32_t precision = 8;
};

// Gray bitmaps overwrite the record's colour space and depth, so the caller sees what was written.
// Example: an ie24RGB bitmap with BitsPerSample 4 is written at 8 bits, one with 12 at 12 bits.
TPlan MakePlan(const TIEBitmap& bitmap, TIOParams& params) {
  TPlan plan;
  switch (bitmap.PixelFormat()) {
    case ie1g:
      params.J2000_ColorSpace = ioJ2000_GRAYLEV;
      params.BitsPerSample = 1;
      break;
    case ie8g:
      params.J2000_ColorSpace = ioJ2000_GRAYLEV;
      params.BitsPerSample = 8;
      break;
    case ie16g:
      params.J2000_ColorSpace = ioJ2000_GRAYLEV;
      params.BitsPerSample = 16;
      break;
    default:
      break;
  }
  plan.gray = params.J2000_ColorSpace == ioJ2000_GRAYLEV;
  plan.transform = params.J2000_ColorSpace == ioJ2000_YCbCr;
  if (bitmap.PixelFormat() == ie1g) {
    plan.precision = 1;
  } else if (bitmap.PixelFormat() == ie8g || bitmap.PixelFormat() == ie16g) {
    plan.precision = params.BitsPerSample;
  } else {
    // Fewer bits than the bitmap's 8 would cut the colours of a picture whose depth
    // the record kept from an earlier file (a palette or bilevel image since resampled).
    plan.precision = std::clamp(params.BitsPerSample, 8, 16);
  }
  return plan;
}

// Fills the image's components from the bitmap: an alpha plane merged onto white, colour
// made gray by the global weights for a gray file, 8-bit samples stretched to the
// component's precision.
bool Fill(TIEBitmap& bitmap, const TPlan& plan, opj_image_t* image, TProgressRec& progress) {
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  const TIEPixelFormat format = bitmap.PixelFormat();
  const TIEBitmap* alpha = bitmap.GetAlphaChannelOpt();
  const TIEGlobalSettings& g = IEGlobalSettings();
  const int64_t max = (int64_t{1} << plan.precision) - 1;
  const int64_t rc = g.RedToGrayCoef, gc = g.GreenToGrayCoef, bc = g.BlueToGrayCoef;
  // Row buffers hold samples at the bitmap's own depth, up to 16 bits; gray formats fill r only.
  std::vector<uint16_t> r(static_cast<size_t>(width)), gr(r.size()), b(r.size());
  std::vector<uint8_t> a;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* in = bitmap.ScanLine(y);
    if (in == nullptr) return false;
    // Samples of the row at the bitmap's own depth.
    int32_t sourceBits = 8;
    switch (format) {
      case ie1g:
        sourceBits = 1;
        // Bits are read most significant first: pixel 10 comes from bit 5 of byte 1.
        for (int32_t x = 0; x < width; ++x) r[size_t(x)] = (in[x >> 3] >> (7 - (x & 7))) & 1;
        break;
      case ie8g:
        for (int32_t x = 0; x < width; ++x) r[size_t(x)] = in[x];
        break;
      case ie16g:
        sourceBits = 16;
        // 16-bit samples are copied in memory order, as the reader stores them.
        std::memcpy(r.data(), in, size_t(width) * 2);
        break;
      case ie48RGB:
        sourceBits = 16;
        for (int32_t x = 0; x < width; ++x) {
          TRGB48 p;
          std::memcpy(&p, in + 6 * size_t(x), 6);
          r[size_t(x)] = p.r;
          gr[size_t(x)] = p.g;
          b[size_t(x)] = p.b;
        }
        break;
      default:  // ie24RGB: the writer takes no other colour format
        for (int32_t x = 0; x < width; ++x) {
          b[size_t(x)] = in[3 * size_t(x)];
          gr[size_t(x)] = in[3 * size_t(x) + 1];
          r[size_t(x)] = in[3 * size_t(x) + 2];
        }
        break;
    }
    const bool grayBitmap = format == ie1g || format == ie8g || format == ie16g;
    if (grayBitmap) {
      // Gray samples are copied to all three buffers so that the alpha merge treats every format
      // the same.
      gr = r;
      b = r;
    }
    if (alpha != nullptr) {
      const uint8_t* av = alpha->ScanLine(y);
      if (av == nullptr) return false;
      a.assign(av, av + width);
      // The merge blends toward white at the source depth, before stretching: at 8 bits a black
      // pixel with opacity 128 becomes (255 * 127 + 127) / 255 = 127. Fully opaque pixels are left
      // as they are; a 1-bit pixel more than half transparent turns white.
      const uint32_t white = (1u << sourceBits) - 1;
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t o = a[size_t(x)];
        if (o == 255) continue;
        if (sourceBits == 1) {
          if (o < 128) r[size_t(x)] = gr[size_t(x)] = b[size_t(x)] = 1;
          continue;
        }
        for (auto* c : {&r, &gr, &b}) {
          uint16_t& v = (*c)[size_t(x)];
          v = static_cast<uint16_t>((v * o + white * (255 - o) + 127) / 255);
        }
      }
    }
    const int64_t sourceMax = (int64_t{1} << sourceBits) - 1;
    // An 8-bit sample v is stretched to v * max / 255, truncated; 16-bit ones are rounded.
    const auto stretch = [&](int64_t v) -> OPJ_INT32 {
      // Example: an 8-bit 128 at 12 bits gives 128 * 4095 / 255 = 2055 and 255 gives 4095; a
      // 16-bit 65535 gives (65535 * 4095 + 32767) / 65535 = 4095.
      if (sourceBits == plan.precision) return static_cast<OPJ_INT32>(v);
      if (sourceBits == 16) return static_cast<OPJ_INT32>((v * max + sourceMax / 2) / sourceMax);
      return static_cast<OPJ_INT32>(v * max / sourceMax);
    };
    // Components are stored row after row with no padding, width samples each; offsets are
    // computed in size_t.
    const size_t row = size_t(y) * size_t(width);
    if (plan.gray) {
      OPJ_INT32* out = image->comps[0].data + row;
      if (grayBitmap) {
        for (int32_t x = 0; x < width; ++x) out[x] = stretch(r[size_t(x)]);
      } else {
        for (int32_t x = 0; x < width; ++x)
          out[x] = stretch((r[size_t(x)] * rc + gr[size_t(x)] * gc + b[size_t(x)] * bc) / 100);
      }
    } else {
      OPJ_INT32* outR = image->comps[0].data + row;
      OPJ_INT32* outG = image->comps[1].data + row;
      OPJ_INT32* outB = image->comps[2].data + row;
      for (int32_t x = 0; x < width; ++x) {
        outR[x] = stretch(r[size_t(x)]);
        outG[x] = stretch(gr[size_t(x)]);
        outB[x] = stretch(b[size_t(x)]);
      }
    }
    // Every 64 rows progress moves through 0 to 20; an abort stops the fill.
    if ((y & 63) == 63) {
      progress.Report(static_cast<int32_t>(int64_t{y + 1} * 20 / height));
      if (progress.Aborting) return false;
    }
  }
  return true;
}

void Put32(std::vector<uint8_t>& out, uint64_t v) {
  // Big-endian, as box fields are; only the low 32 bits of v are written.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// The header of the codestream box for `bytes` bytes of codestream, `longForm` with a
// 64-bit length.
std::vector<uint8_t> CodestreamBoxHeader(uint64_t bytes, bool longForm) {
  std::vector<uint8_t> out;
  // The long form sets the 32-bit length to 1 and adds a 64-bit length, 16 header bytes in all;
  // the short form's length counts its 8 bytes, so 1000 bytes of codestream give 1008.
  if (longForm) {
    Put32(out, 1);
    Put32(out, kBoxCodestream);
    Put32(out, (bytes + 16) >> 32);
    Put32(out, (bytes + 16) & 0xFFFFFFFFu);
  } else {
    Put32(out, bytes + 8);
    Put32(out, kBoxCodestream);
  }
  return out;
}

bool Encode(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params, TProgressRec& progress,
            bool boxed, TOpjMessages& messages) {
  const int32_t width = bitmap.Width(), height = bitmap.Height();
  // MakePlan may rewrite params, so it runs before anything else reads them.
  const TPlan plan = MakePlan(bitmap, params);
  const uint32_t components = plan.gray ? 1 : 3;
  std::vector<opj_image_cmptparm_t> parts(components);
  for (opj_image_cmptparm_t& p : parts) {
    p = opj_image_cmptparm_t{};
    p.dx = p.dy = 1;
    p.w = static_cast<OPJ_UINT32>(width);
    p.h = static_cast<OPJ_UINT32>(height);
    p.prec = static_cast<OPJ_UINT32>(plan.precision);
    p.sgnd = 0;
  }
  TOpjImagePtr image(
      opj_image_create(components, parts.data(), plan.gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
  if (!image) {
    progress.Fail("Not enough memory to code a JPEG 2000 image of " + std::to_string(width) +
                  " x " + std::to_string(height) + " pixels");
    return false;
  }
  // The image area starts at the origin and matches the components, all of them at step 1.
  image->x0 = image->y0 = 0;
  image->x1 = static_cast<OPJ_UINT32>(width);
  image->y1 = static_cast<OPJ_UINT32>(height);
  if (!Fill(bitmap, plan, image.get(), progress)) {
    if (!progress.Aborting) progress.Fail("The image rows cannot be read");
    return false;
  }

  opj_cparameters_t cp;
  opj_set_default_encoder_parameters(&cp);
  cp.tcp_numlayers = 1;
  cp.cp_disto_alloc = 1;
  const double rate = params.J2000_Rate;
  // A rate of 1 or more, or NaN, is lossless: reversible wavelet and no rate target.
  const bool lossless = !(rate < 1.0);
  cp.irreversible = lossless ? 0 : 1;
  // OpenJPEG takes a compression ratio, the reciprocal of the rate: 0.1 asks for 10 to 1, and 0 or
  // below is held at kMinRate, 1000 to 1.
  cp.tcp_rates[0] = lossless ? 0.0f : static_cast<float>(1.0 / std::max(rate, kMinRate));
  // The component transform needs three components, so a gray plan never uses it.
  cp.tcp_mct = plan.transform && components == 3 ? 1 : 0;
  cp.prog_order = params.J2000_ScalableBy == ioJ2000_Resolution ? OPJ_RLCP : OPJ_LRCP;
  // Every level must keep at least one pixel in each direction.
  int32_t levels = 1;
  while (levels < kResolutions && (std::min(width, height) >> levels) >= 1) ++levels;
  // A smallest side of 20 gives 5 levels (20 >> 4 is 1, 20 >> 5 is 0), one of 32 or more the full
  // 6, one of 1 a single level.
  cp.numresolution = levels;

  // A bare codestream is always coded; the JP2 boxes around it are written here, not by OpenJPEG.
  TOpjCodecPtr codec(opj_create_compress(OPJ_CODEC_J2K));
  if (!codec) {
    progress.Fail("The JPEG 2000 encoder could not be started");
    return false;
  }
  messages.Attach(codec.get());
  if (!opj_setup_encoder(codec.get(), &cp, image.get())) {
    progress.Fail(messages.Reason("The JPEG 2000 encoder could not be set up"));
    return false;
  }
  opj_codec_set_threads(codec.get(), IEGetRequiredThreads(width, height));

  // The box form is chosen from the raw size before the codestream's length is known, because the
  // placeholder and the final header must have the same length. Example: 70000 x 40000 pixels in
  // three 8-bit components are 8.4e9 bytes, so the 64-bit form is used.
  const int64_t raw = int64_t{width} * height * components * ((plan.precision + 7) / 8);
  const bool longBox = raw >= kShortBoxLimit;
  if (boxed) {
    std::vector<uint8_t> head =
        Jp2HeaderBoxes(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                       static_cast<uint16_t>(components), plan.precision, plan.gray,
                       params.DpiX > 0 ? params.DpiX : IEGlobalSettings().DefaultDpiX,
                       params.DpiY > 0 ? params.DpiY : IEGlobalSettings().DefaultDpiY);
    // A placeholder with length 0, rewritten after coding.
    const std::vector<uint8_t> box = CodestreamBoxHeader(0, longBox);
    head.insert(head.end(), box.begin(), box.end());
    if (!stream.WriteAll(head.data(), int64_t(head.size()))) {
      progress.Fail("The JPEG 2000 file could not be written");
      return false;
    }
  }
  // The codestream starts here, and TOpjStream's offsets are relative to it.
  const int64_t codestreamStart = stream.Position();
  bool ok = false;
  bool writeFailed = false;
  {
    TOpjStream output(stream, false);
    if (output.Handle() == nullptr) {
      progress.Fail("Not enough memory to write the JPEG 2000 file");
      return false;
    }
    progress.Report(20);
    ok = opj_start_compress(codec.get(), image.get(), output.Handle()) &&
         opj_encode(codec.get(), output.Handle()) && opj_end_compress(codec.get(), output.Handle());
    // A short write counts as failure even when OpenJPEG reports success.
    writeFailed = output.WriteFailed();
  }
  if (!ok || writeFailed) {
    progress.Fail(writeFailed ? "The JPEG 2000 file could not be written"
                              : messages.Reason("The JPEG 2000 image could not be coded"));
    return false;
  }
  if (boxed) {
    // The codestream runs from codestreamStart to the stream's end, so its length covers
    // everything OpenJPEG wrote.
    const int64_t end = stream.Size();
    const std::vector<uint8_t> box =
        CodestreamBoxHeader(static_cast<uint64_t>(end - codestreamStart), longBox);
    // Goes back over the placeholder, writes the real header of the same size, then returns to the
    // end.
    if (!stream.Seek(codestreamStart - int64_t(box.size())) ||
        !stream.WriteAll(box.data(), int64_t(box.size())) || !stream.Seek(end)) {
      progress.Fail("The JPEG 2000 file could not be written");
      return false;
    }
  }
  progress.Report(100);
  return true;
}

}  // namespace

void WriteJ2000Stream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                      TProgressRec& progress, bool boxed) {
  // The messages outlive Encode so that its warnings are passed on after a failure too.
  TOpjMessages messages;
  const bool ok = Encode(stream, bitmap, params, progress, boxed, messages);
  messages.PassWarnings(progress);
  // A reason already given, which leaves progress aborting, is kept.
  if (!ok && !progress.Aborting)
    progress.Fail(messages.Reason("The JPEG 2000 file could not be written"));
}

}  // namespace quillmere
