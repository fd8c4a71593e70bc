#pragma once

// Helpers of the JPEG tests: memory round trips through the reader and writer, temporary
// files, and the independent tools used as oracles (djpeg, cjpeg, exiftool, ImageMagick).

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "imageio/io_params.h"
#include "imageio/io_progress.h"
#include "imageio/jpeg/jpeg_io.h"
#include "imageio/stream.h"
#include "imaging/bitmap.h"

namespace quillmere::test {

inline std::string CorpusPath(const std::string& name) {
  return std::string(QUILLMERE_CORPUS_DIR) + "/" + name;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A private folder (mkdtemp), removed with its files at the end of the test.
class TTempDir {
 public:
  TTempDir() {
    char pattern[] = "/tmp/quillmere-jpeg-XXXXXX";
    const char* made = mkdtemp(pattern);
    fPath = made ? made : "/tmp";
  }
  ~TTempDir() {
    const std::string command = "rm -rf '" + fPath + "'";
    if (fPath != "/tmp" && std::system(command.c_str()) != 0)
      ADD_FAILURE() << "cannot remove " << fPath;
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  std::string File(const std::string& name) const { return fPath + "/" + name; }

 private:
  std::string fPath;
};

inline bool HaveTool(const std::string& name) {
  const std::string command = "command -v " + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Standard output of a shell command; `ok` tells whether it exited with 0.
inline std::vector<uint8_t> RunTool(const std::string& command, bool* ok = nullptr) {
  std::vector<uint8_t> out;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) {
    if (ok) *ok = false;
    return out;
  }
  std::array<char, 65536> buffer{};
  size_t n = 0;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n));
  const int status = pclose(pipe);
  if (ok) *ok = status == 0;
  return out;
}

inline std::string RunText(const std::string& command) {
  const std::vector<uint8_t> out = RunTool(command);
  return std::string(out.begin(), out.end());
}

// A binary PGM (P5) or PPM (P6) image with 8-bit samples.
struct TPnm {
  int32_t width = 0;
  int32_t height = 0;
  int32_t channels = 0;
  std::vector<uint8_t> samples;  // R, G, B for P6

  uint8_t At(int32_t x, int32_t y, int32_t c) const {
    return samples[(size_t(y) * width + x) * channels + c];
  }
};

inline bool ParsePnm(const std::vector<uint8_t>& bytes, TPnm& pnm) {
  std::string header(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 64));
  std::istringstream in(header);
  std::string magic;
  int32_t maxValue = 0;
  in >> magic >> pnm.width >> pnm.height >> maxValue;
  if ((magic != "P5" && magic != "P6") || maxValue != 255 || !in) return false;
  pnm.channels = magic == "P5" ? 1 : 3;
  const size_t start = static_cast<size_t>(in.tellg()) + 1;
  const size_t size = size_t(pnm.width) * pnm.height * pnm.channels;
  if (bytes.size() < start + size) return false;
  pnm.samples.assign(bytes.begin() + static_cast<ptrdiff_t>(start),
                     bytes.begin() + static_cast<ptrdiff_t>(start + size));
  return true;
}

// The reader over a block of memory.
inline std::unique_ptr<TIEBitmap> LoadJpeg(const std::vector<uint8_t>& bytes, TIOParams& params,
                                           bool& aborting, bool preview = false) {
  TIEMemoryStream stream(bytes);
  auto bitmap = std::make_unique<TIEBitmap>();
  aborting = false;
  const TIEProgressEvent noEvent;
  TProgressRec progress(noEvent, nullptr, aborting);
  ReadJpegStream(stream, *bitmap, params, progress, preview);
  return bitmap;
}

inline std::unique_ptr<TIEBitmap> LoadJpegFile(const std::string& path, TIOParams& params,
                                               bool& aborting) {
  return LoadJpeg(ReadFileBytes(path), params, aborting);
}

// The writer into a block of memory.
inline std::vector<uint8_t> SaveJpeg(TIEBitmap& bitmap, TIOParams& params, bool& aborting) {
  TIEMemoryStream stream;
  aborting = false;
  const TIEProgressEvent noEvent;
  TProgressRec progress(noEvent, nullptr, aborting);
  WriteJpegStream(stream, bitmap, params, progress);
  return stream.Data();
}

// A smooth colour picture (gradients with a soft disc), friendly to lossy coding.
inline std::unique_ptr<TIEBitmap> MakePhoto(int32_t width, int32_t height) {
  auto bitmap = std::make_unique<TIEBitmap>(width, height, ie24RGB);
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = bitmap->ScanLine(y);
    for (int32_t x = 0; x < width; ++x) {
      const int32_t dx = x - width / 2;
      const int32_t dy = y - height / 3;
      const bool disc = int64_t{dx} * dx + int64_t{dy} * dy < int64_t{width} * width / 16;
      row[3 * x + 0] = static_cast<uint8_t>(disc ? 40 : 255 * y / std::max(1, height - 1));
      row[3 * x + 1] = static_cast<uint8_t>(128 + 100 * (x % 64 - 32) / 64);
      row[3 * x + 2] = static_cast<uint8_t>(disc ? 220 : 255 * x / std::max(1, width - 1));
    }
  }
  return bitmap;
}

// Largest difference between a bitmap (ie24RGB, ie8g or ieCMYK's RGB view excluded) and a
// PNM of the same size; -1 when the sizes or channel counts do not fit.
inline int32_t MaxDifference(TIEBitmap& bitmap, const TPnm& pnm) {
  if (bitmap.Width() != pnm.width || bitmap.Height() != pnm.height) return -1;
  int32_t worst = 0;
  for (int32_t y = 0; y < pnm.height; ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int32_t x = 0; x < pnm.width; ++x) {
      for (int32_t c = 0; c < 3; ++c) {
        int32_t ours = 0;
        if (bitmap.PixelFormat() == ie8g)
          ours = row[x];
        else if (bitmap.PixelFormat() == ie24RGB)
          ours = row[3 * x + 2 - c];
        else
          return -1;
        const int32_t theirs = pnm.At(x, y, pnm.channels == 1 ? 0 : c);
        worst = std::max(worst, std::abs(ours - theirs));
      }
    }
  }
  return worst;
}

// Tag values printed by exiftool (-n: numbers unformatted) for the named tags.
inline std::map<std::string, std::string> ExifToolTags(const std::string& path,
                                                       const std::vector<std::string>& tags) {
  std::string command = "exiftool -n -S";
  for (const std::string& t : tags) command += " -" + t;
  command += " '" + path + "'";
  std::map<std::string, std::string> values;
  std::istringstream lines(RunText(command));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) values[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return values;
}

// Every tag exiftool reads from each file (-a -G1 -n), as "[group] name" -> value, with its
// warnings and those of -validate, without the file system's and the JPEG frame's own tags.
// One run for all files: exiftool starts slowly.
inline std::vector<std::multimap<std::string, std::string>> ExifToolDumps(
    const std::vector<std::string>& paths) {
  std::string command =
      "exiftool -validate -a -G1 -s -n -all -warning -x System:all -x File:all -x Composite:all "
      "-x ExifToolVersion";
  for (const std::string& path : paths) command += " '" + path + "'";
  std::vector<std::multimap<std::string, std::string>> dumps(paths.size());
  size_t index = 0;
  bool started = paths.size() == 1;
  std::istringstream lines(RunText(command));
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with("======== ")) {
      if (started) ++index;
      started = true;
      continue;
    }
    const size_t close = line.find(']');
    const size_t colon = line.find(" : ");
    if (index >= dumps.size() || line.empty() || line[0] != '[' || close == std::string::npos ||
        colon == std::string::npos)
      continue;
    std::string name = line.substr(close + 1, colon - close - 1);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    dumps[index].emplace(line.substr(0, close + 1) + " " + name, line.substr(colon + 3));
  }
  return dumps;
}

// The segments before the scan: (marker byte, data without the length word).
inline std::vector<std::pair<uint8_t, std::vector<uint8_t>>> JpegSegments(
    const std::vector<uint8_t>& jpeg) {
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> segments;
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] != 0xDA) {
    const size_t length = size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3];
    if (length < 2 || pos + 2 + length > jpeg.size()) break;
    segments.emplace_back(jpeg[pos + 1],
                          std::vector<uint8_t>(jpeg.begin() + ptrdiff_t(pos + 4),
                                               jpeg.begin() + ptrdiff_t(pos + 2 + length)));
    pos += 2 + length;
  }
  return segments;
}

// `jpeg` with a segment inserted right after the start-of-image marker.
inline std::vector<uint8_t> InsertSegment(const std::vector<uint8_t>& jpeg, uint8_t marker,
                                          const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
  const size_t length = data.size() + 2;
  out.insert(out.end(), {0xFF, marker, uint8_t(length >> 8), uint8_t(length)});
  out.insert(out.end(), data.begin(), data.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

}  // namespace quillmere::test
