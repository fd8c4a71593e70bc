// Pixel-format changes of TIEBitmap. Kept apart from bitmap.cpp so that code which never
// changes formats does not pull in the converters.

#include <array>

#include "imaging/bitmap.h"

namespace quillmere {

namespace {

// For each format, the formats to try first when it has to change, best first; ieNull
// ends a shorter list.
constexpr std::array<std::array<TIEPixelFormat, 6>, kIEPixelFormatCount> kPreferences = {{
    {},                                              // ieNull
    {ie8g, ie16g, ie32f, ie24RGB},                   // ie1g
    {ie24RGB, ieCMYK, ie48RGB, ieCIELab},            // ie8p
    {ie16g, ie32f, ie24RGB, ieCMYK, ie48RGB},        // ie8g
    {ie32f, ie8g, ie48RGB, ie24RGB, ieCMYK},         // ie16g
    {ieCMYK, ieCIELab, ie48RGB, ie8p, ie16g, ie8g},  // ie24RGB
    {ie16g, ie8g, ie24RGB, ie48RGB, ieCIELab},       // ie32f
    {ie24RGB, ie48RGB, ieCIELab, ie8g},              // ieCMYK
    {ie24RGB, ieCMYK, ieCIELab, ie16g},              // ie48RGB
    {ie24RGB, ieCMYK, ie48RGB, ie8g},                // ieCIELab
    {ie24RGB, ieCMYK, ie48RGB, ie8g},                // ie32RGB
}};

}  // namespace

void TIEBitmap::SetPixelFormat(TIEPixelFormat format) {
  ConvertToPixelFormat(format);
}

void TIEBitmap::ConvertToPixelFormat(TIEPixelFormat format) {
  if (!IsValidPixelFormat(format) || format == fPixelFormat) return;
  if (format == ieNull) {
    FreeImage(true);
    fPixelFormat = ieNull;
    return;
  }
  if (IsEmpty()) {
    fPixelFormat = format;
    return;
  }
  TIEBitmap source;
  SwitchTo(source);
  if (!Allocate(source.fWidth, source.fHeight, format)) {
    // Better the old format than no image at all.
    source.SwitchTo(*this);
    return;
  }
  // The plane does not depend on the pixel format: move it instead of copying it.
  std::unique_ptr<TIEBitmap> plane = std::move(source.fAlphaChannel);
  CopyAndConvertFormat(source);
  if (plane) fAlphaChannel = std::move(plane);
}

bool TIEBitmap::CheckFormat(TIEPixelFormatSet allowedFormats, bool autoConvert) {
  if (allowedFormats.Empty() || allowedFormats.Contains(fPixelFormat)) return true;
  if (!autoConvert) return false;
  auto fitTo = [this](TIEPixelFormat format) {
    ConvertToPixelFormat(format);
    return fPixelFormat == format;
  };
  for (TIEPixelFormat format : kPreferences[static_cast<size_t>(fPixelFormat)]) {
    if (format != ieNull && allowedFormats.Contains(format)) return fitTo(format);
  }
  for (int32_t value = kIEPixelFormatCount - 1; value >= 0; --value) {
    if (allowedFormats.Contains(value)) return fitTo(static_cast<TIEPixelFormat>(value));
  }
  return false;
}

}  // namespace quillmere
