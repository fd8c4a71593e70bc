#include "imaging/global_settings.h"

namespace quillmere {

TIEGlobalSettings& IEGlobalSettings() {
  static TIEGlobalSettings settings;
  return settings;
}

}  // namespace quillmere
