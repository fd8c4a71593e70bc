/*
 * Splits a slash-separated path into its folder and last component; TReplacingFile uses them to
 * place its temporary file beside the target.
 */
#include "imageio/replacing_file.h"

namespace quillmere {

std::string FolderOf(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // A slash only at the start means the root: "/a" gives "/", while "b/a" gives "b".
  return slash == 0 ? "/" : fileName.substr(0, slash);
}

std::string BaseNameOf(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

}  // namespace quillmere
