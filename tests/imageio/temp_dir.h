/*
 * Each test gets its own folder under the system temporary directory. The constructor creates it
 * with mkdtemp, and the destructor deletes it recursively. File and Write build paths inside it,
 * Entries lists it, and ReadAll loads a whole file back as bytes. Copying is disabled so that only
 * one object ever removes the folder.
 */
#pragma once

// A unique temporary folder for one test, removed with everything in it at the end.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quillmere::test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillmere-io-XXXXXX").string();
    // mkdtemp fills in the trailing XXXXXX of the pattern in place. If it fails, fPath stays empty
    // and the destructor removes nothing.
    if (mkdtemp(pattern.data())) fPath = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!fPath.empty()) std::filesystem::remove_all(fPath, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return fPath; }
  std::string File(const std::string& name) const { return fPath + "/" + name; }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string path = File(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Names of the entries in the folder.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(fPath))
      names.push_back(e.path().filename().string());
    return names;
  }

 private:
  std::string fPath;
};

inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace quillmere::test
