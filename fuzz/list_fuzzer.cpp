// The list-file reader under libFuzzer: the bytes of a saved file list, decoded into lines
// and then into the paths the list would take.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "filelist/list_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  quillmere::ListFilePaths(quillmere::DecodeListText(bytes));
  return 0;
}
