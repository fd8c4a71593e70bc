#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

// A fresh folder under the system's temporary folder, removed with everything in it when the
// test ends (after giving unreadable subfolders their permissions back).
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-test-XXXXXX");
    if (mkdtemp(pattern.data()) != nullptr) fPath = pattern;
  }
  ~TempFolder() {
    if (fPath.empty()) return;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(
             fPath, std::filesystem::directory_options::skip_permission_denied, error);
         it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      if (it->is_directory(error) && !it->is_symlink(error)) {
        chmod(it->path().c_str(), 0700);
      }
    }
    chmod(fPath.c_str(), 0700);
    std::filesystem::remove_all(fPath, error);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's path, without a trailing "/".
  const std::string& Path() const { return fPath; }
  std::string operator/(std::string_view name) const { return fPath + "/" + std::string(name); }

  // Creates the file (and the folders above it) with the given bytes.
  std::string Write(std::string_view relative, std::string_view bytes = {}) const {
    const std::string path = *this / relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string MakeFolder(std::string_view relative) const {
    const std::string path = *this / relative;
    std::filesystem::create_directories(path);
    return path;
  }

 private:
  std::string fPath;
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
