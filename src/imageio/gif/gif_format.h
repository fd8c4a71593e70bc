#pragma once

// The block structure of GIF files, shared by the reader, the frame counter, the composer
// and the appending writer. Internal to the GIF coder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/pixel_formats.h"

namespace quillmere {

class TIEStream;

inline constexpr uint8_t kGIFExtensionIntroducer = 0x21;  // '!'
inline constexpr uint8_t kGIFImageSeparator = 0x2C;       // ','
inline constexpr uint8_t kGIFTrailer = 0x3B;              // ';'
inline constexpr uint8_t kGIFControlLabel = 0xF9;
inline constexpr uint8_t kGIFCommentLabel = 0xFE;
inline constexpr uint8_t kGIFApplicationLabel = 0xFF;
inline constexpr int32_t kGIFHeaderSize = 13;
// Comment sub-blocks kept from one file; a hostile file of one-byte sub-blocks would
// otherwise cost far more memory than its size.
inline constexpr size_t kGIFMaxComments = 4096;

// Sequential reads through a block buffer; a stream with many small blocks costs one stream
// call per buffer. Positions are absolute stream positions.
class TGIFByteReader {
 public:
  TGIFByteReader(TIEStream& stream, int64_t start);

  bool ReadByte(uint8_t& value);
  bool Read(void* buffer, int64_t count);
  bool Skip(int64_t count);
  int64_t Position() const { return fBufferStart + fBufferPos; }
  bool AtEnd();
  // Skips data sub-blocks up to and including the terminator; false when the stream ends
  // first.
  bool SkipSubBlocks();

 private:
  bool Fill();

  TIEStream& fStream;
  int64_t fSize;
  int64_t fBufferStart;
  int64_t fBufferLen = 0;
  int64_t fBufferPos = 0;
  std::vector<uint8_t> fBuffer;
};

// Header and global colour table.
struct TGIFScreen {
  std::string Version;  // the six header characters
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t Flags = 0;
  uint8_t BackgroundIndex = 0;
  uint8_t Ratio = 0;
  std::vector<TRGB> GlobalTable;  // empty when the file has none
  int64_t End = 0;                // position after the global table
};

// One image as found by the walk: where its descriptor starts and the graphic control
// extension that precedes it (all zero when there is none).
struct TGIFFrameRef {
  int64_t DescriptorOffset = 0;
  int32_t Left = 0;  // position and size as the descriptor gives them
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t ControlFlags = 0;
  uint16_t DelayTime = 0;
  uint8_t TransparentIndex = 0;
};

// An image descriptor with its local colour table.
struct TGIFDescriptor {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Width = 0;
  int32_t Height = 0;
  uint8_t Flags = 0;
  std::vector<TRGB> LocalTable;  // empty when the image has none
  int64_t DataOffset = 0;        // the minimum code size byte
};

struct TGIFWalk {
  int32_t FrameCount = 0;
  std::vector<std::string> Comments;  // each comment sub-block in file order, the first 4096
  std::vector<TGIFFrameRef> Frames;   // the first frames, as many as asked for
  // Over every image of the file: the largest sides, and how far right and down the images
  // reach from the screen's top left corner.
  int32_t MaxWidth = 0;
  int32_t MaxHeight = 0;
  int32_t MaxRight = 0;
  int32_t MaxBottom = 0;
  int64_t TrailerOffset = -1;  // where the walk met the trailer; -1 when it did not
  int32_t LoopCount = -1;      // the NETSCAPE2.0 repeat count; -1 when the file has none
};

// Reads the header and global colour table at the reader's position; false when the data
// does not start with "GIF" or ends within the header or table.
bool GIFReadScreen(TGIFByteReader& reader, TGIFScreen& screen);

// Walks the blocks after the screen up to the trailer, an unknown block or the end of the
// data, counting images, collecting comments and keeping the references of the first
// `keepFrames` images.
void GIFWalkBlocks(TGIFByteReader& reader, TGIFWalk& walk, int32_t keepFrames);

// Reads the descriptor and local colour table at `offset`; false when the data ends first
// or the block is not an image descriptor.
bool GIFReadDescriptor(TIEStream& stream, int64_t offset, TGIFDescriptor& descriptor);

// 2^(n+1) colours read from red, green, blue triples; false when the data ends first.
bool GIFReadColourTable(TGIFByteReader& reader, int32_t sizeBits, std::vector<TRGB>& table);

// A 64-bit digest of the whole stream content; the stream position is restored.
uint64_t GIFHashStream(TIEStream& stream);

}  // namespace quillmere
