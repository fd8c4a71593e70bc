#pragma once

// Rendering PDF and PostScript pages with independent readers and comparing them with the
// source pixels.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "imageio/jpeg_test_support.h"
#include "imaging/bitmap.h"

namespace quillmere::test {

// A binary PPM or PGM, comments in the header allowed (Ghostscript writes one).
inline bool ParseRendering(const std::vector<uint8_t>& bytes, TPnm& pnm) {
  size_t at = 0;
  auto token = [&]() {
    std::string text;
    while (at < bytes.size()) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      } else if (std::isspace(bytes[at])) {
        if (!text.empty()) break;
        ++at;
      } else {
        text += static_cast<char>(bytes[at++]);
      }
    }
    return text;
  };
  const std::string magic = token();
  if (magic != "P5" && magic != "P6") return false;
  pnm.width = std::atoi(token().c_str());
  pnm.height = std::atoi(token().c_str());
  if (token() != "255" || pnm.width <= 0 || pnm.height <= 0) return false;
  ++at;  // the one white-space character after the maximum value
  pnm.channels = magic == "P5" ? 1 : 3;
  const size_t size = size_t(pnm.width) * size_t(pnm.height) * size_t(pnm.channels);
  if (bytes.size() < at + size) return false;
  pnm.samples.assign(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + size));
  return true;
}

// Page `page` at 72 dpi, so that a page of the image's size in points gives one pixel per
// image pixel. PostScript carries no page size: `mediaWidth` x `mediaHeight` points give it.
inline TPnm RenderGhostscript(const std::string& path, int page, int mediaWidth = 0,
                              int mediaHeight = 0) {
  TPnm pnm;
  std::string command =
      "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r72 -dFirstPage=" + std::to_string(page) +
      " -dLastPage=" + std::to_string(page);
  if (mediaWidth > 0)
    command += " -dFIXEDMEDIA -dDEVICEWIDTHPOINTS=" + std::to_string(mediaWidth) +
               " -dDEVICEHEIGHTPOINTS=" + std::to_string(mediaHeight);
  command += " -sOutputFile=- '" + path + "'";
  EXPECT_TRUE(ParseRendering(RunTool(command), pnm)) << command;
  return pnm;
}

// Poppler smooths images drawn at less than four times their size, so the page is rendered
// at 288 dpi and each image pixel read from the centre of its 4 x 4 block.
inline TPnm RenderPoppler(const std::string& path, int page) {
  TPnm big;
  const std::string command = "pdftoppm -r 288 -f " + std::to_string(page) + " -l " +
                              std::to_string(page) + " -singlefile '" + path + "'";
  EXPECT_TRUE(ParseRendering(RunTool(command), big)) << command;
  TPnm pnm;
  pnm.width = big.width / 4;
  pnm.height = big.height / 4;
  pnm.channels = big.channels;
  for (int32_t y = 0; y < pnm.height; ++y)
    for (int32_t x = 0; x < pnm.width; ++x)
      for (int32_t c = 0; c < pnm.channels; ++c)
        pnm.samples.push_back(big.At(4 * x + 2, 4 * y + 2, c));
  return pnm;
}

// Largest channel difference between a 1-bit or 24-bit bitmap and the top left corner of a
// rendering at least its size; 1000 when the rendering is smaller.
inline int32_t Difference(const TIEBitmap& bitmap, const TPnm& pnm) {
  if (bitmap.Width() > pnm.width || bitmap.Height() > pnm.height) return 1000;
  int32_t worst = 0;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x) {
      for (int32_t c = 0; c < 3; ++c) {
        const int32_t ours = bitmap.PixelFormat() == ie1g ? ((row[x / 8] >> (7 - x % 8)) & 1) * 255
                                                          : row[3 * x + 2 - c];
        worst = std::max(worst, std::abs(ours - pnm.At(x, y, pnm.channels == 1 ? 0 : c)));
      }
    }
  }
  return worst;
}

// Mean channel difference, for lossy data; 1000 when the rendering is smaller.
inline double MeanDifference(const TIEBitmap& bitmap, const TPnm& pnm) {
  if (bitmap.Width() > pnm.width || bitmap.Height() > pnm.height) return 1000;
  double sum = 0;
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x)
      for (int32_t c = 0; c < 3; ++c)
        sum += std::abs(int32_t(row[3 * x + 2 - c]) - pnm.At(x, y, pnm.channels == 1 ? 0 : c));
  }
  return sum / (3.0 * bitmap.Width() * bitmap.Height());
}

// The value pdfinfo prints for `field` ("Pages", "Producer"), spaces trimmed.
inline std::string PdfInfoField(const std::string& info, const std::string& field) {
  const size_t at = info.find(field + ":");
  if (at == std::string::npos) return "";
  size_t begin = at + field.size() + 1;
  while (begin < info.size() && info[begin] == ' ') ++begin;
  return info.substr(begin, info.find('\n', begin) - begin);
}

inline size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The bytes of a document as text.
inline std::string Text(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace quillmere::test
