#pragma once

// Running the independent command-line tools that serve as test oracles.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace quillmere::test_tools {

inline std::string Corpus(const std::string& name) {
  return std::string(QUILLMERE_CORPUS_DIR) + "/" + name;
}

inline bool HaveTool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Standard output of a shell command, and whether it exited with 0.
inline bool RunTool(const std::string& command, std::string& out) {
  out.clear();
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  return pclose(pipe) == 0;
}

inline std::string Quote(const std::string& path) {
  return "'" + path + "'";
}

}  // namespace quillmere::test_tools
