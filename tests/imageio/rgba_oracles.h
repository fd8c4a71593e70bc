#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmere {

class TIEBitmap;

// Independent decoders as oracles, and images compared as 8-bit RGBA. Defined in
// bmp_test.cpp, except PillowRGBA (pnm_test.cpp).
namespace oracle {

struct TRGBAImage {
  int32_t Width = 0;
  int32_t Height = 0;
  std::vector<uint8_t> Pixels;  // R, G, B, A per pixel, top row first
};

// Standard output of a shell command, or nothing when it fails.
std::optional<std::vector<uint8_t>> RunTool(const std::string& command);
std::string Quoted(const std::string& path);
bool HaveTool(const std::string& name);
// ImageMagick's reading of one frame (-1: the file as it names it).
std::optional<TRGBAImage> MagickRGBA(const std::string& path, int32_t frame = -1);
// The netpbm image a command writes on its standard output.
std::optional<TRGBAImage> NetpbmRGBA(const std::string& command);
// Pillow as a reader: the first image as 8-bit RGBA, or nothing when Pillow is missing or
// cannot read the file.
std::optional<TRGBAImage> PillowRGBA(const std::string& path);
TRGBAImage ToRGBA(const TIEBitmap& bitmap);
// Equal sizes and pixels, each channel compared under its mask.
::testing::AssertionResult SameRGBA(const TRGBAImage& expected, const TRGBAImage& actual,
                                    const std::array<uint8_t, 4>& masks);

}  // namespace oracle
}  // namespace quillmere
