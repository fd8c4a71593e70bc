/*
 * Keeps the build's version text and web host as function-local statics, built on first call, and
 * derives the producer texts from them.
 */
#include "imageio/product_info.h"

#ifndef QUILLMERE_VERSION_TEXT
#error "QUILLMERE_VERSION_TEXT comes from the build"
#endif
#ifndef QUILLMERE_WEB_HOST
#error "QUILLMERE_WEB_HOST comes from the build"
#endif

namespace quillmere {

const std::string& IEProductVersion() {
  static const std::string version = QUILLMERE_VERSION_TEXT;
  return version;
}

const std::string& IEProductWebSite() {
  static const std::string site =
      std::string(QUILLMERE_WEB_HOST).empty() ? std::string() : "https://" QUILLMERE_WEB_HOST;
  return site;
}

std::string IEProductNameAndVersion() {
  return "Quillmere " + IEProductVersion();
}

}  // namespace quillmere
