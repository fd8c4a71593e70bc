/*
 * Holds the single process-wide settings object, created on first use, and tests a frame's pixel
 * count against its MaxFramePixels.
 */
#include "imaging/global_settings.h"

namespace quillmere {

TIEGlobalSettings& IEGlobalSettings() {
  static TIEGlobalSettings settings;
  return settings;
}

bool IEFrameSizeAllowed(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return false;
  const int64_t limit = IEGlobalSettings().MaxFramePixels;
  // Dividing instead of multiplying cannot overflow. With a limit of 2^30 and a height of 1024,
  // widths up to 1048576 pass.
  return width <= limit / height;
}

std::string IEFrameTooLargeMessage(int64_t width, int64_t height) {
  return "The image is " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels, more than the limit of " + std::to_string(IEGlobalSettings().MaxFramePixels) +
         " pixels";
}

}  // namespace quillmere
