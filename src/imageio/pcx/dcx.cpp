#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "imageio/pcx/pcx_io.h"
#include "imaging/bitmap.h"

namespace quillmere {

namespace {

uint32_t LE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The page table at the start of the stream: the offsets before the 0 entry (at most
// kDCXMaxPages; a table cut short by the end of the stream ends there). False when the
// stream does not begin with the magic. The position is restored.
bool ReadTable(TIEStream& stream, std::vector<uint32_t>& offsets) {
  offsets.clear();
  const int64_t start = stream.Position();
  std::vector<uint8_t> head(4 + 4 * size_t{kDCXMaxPages});
  const int64_t got =
      stream.Seek(0) ? stream.Read(head.data(), static_cast<int64_t>(head.size())) : 0;
  stream.Seek(start);
  if (got < 4 || LE32(head.data()) != kDCXMagic) return false;
  for (int64_t at = 4; at + 4 <= got; at += 4) {
    const uint32_t offset = LE32(head.data() + at);
    if (offset == 0) break;
    offsets.push_back(offset);
  }
  return true;
}

// Where the page at `offset` ends: at the next larger offset of another page, or at the end
// of the stream.
int64_t PageEnd(const std::vector<uint32_t>& offsets, uint32_t offset, int64_t size) {
  int64_t end = size;
  for (const uint32_t other : offsets)
    if (other > offset) end = std::min<int64_t>(end, other);
  return end;
}

// Seeks to page params.ImageIndex and gives where it ends; false (with the reason) when the
// stream holds no such page.
bool FindPage(TIEStream& stream, TIOParams& params, TProgressRec& progress, int64_t& end) {
  std::vector<uint32_t> offsets;
  if (!ReadTable(stream, offsets)) {
    progress.Fail("Not a DCX file: the magic number is missing");
    return false;
  }
  const int32_t count = static_cast<int32_t>(offsets.size());
  if (count == 0) {
    progress.Fail("The DCX file has no pages");
    return false;
  }
  const int32_t index = params.ImageIndex;
  if (index < 0 || index >= count) {
    progress.Fail("The DCX file has " + std::to_string(count) + " page" + (count == 1 ? "" : "s") +
                  "; there is no page " + std::to_string(index + 1));
    return false;
  }
  const uint32_t offset = offsets[size_t(index)];
  // Entries that name one page again would have it decoded once for each: a small file
  // could make a run decode its largest page a thousand times.
  const auto first = std::find(offsets.begin(), offsets.end(), offset);
  if (first != offsets.begin() + index) {
    progress.Fail("Page " + std::to_string(index + 1) + " of the DCX file repeats page " +
                  std::to_string(first - offsets.begin() + 1) + " (offset " +
                  std::to_string(offset) + ")");
    return false;
  }
  const int64_t size = stream.Size();
  // A page starts after the magic and the table's first entry and holds a PCX header.
  if (offset < 8) {
    progress.Fail("Page " + std::to_string(index + 1) + " of the DCX file would start inside " +
                  "its page table (offset " + std::to_string(offset) + ")");
    return false;
  }
  if (int64_t{offset} + 128 > size) {
    progress.Fail("Page " + std::to_string(index + 1) + " of the DCX file lies outside the file " +
                  "(offset " + std::to_string(offset) + ", file size " + std::to_string(size) +
                  ")");
    return false;
  }
  end = PageEnd(offsets, offset, size);
  params.SetImageCount(count);
  if (!stream.Seek(offset)) {
    progress.Fail("Page " + std::to_string(index + 1) + " of the DCX file cannot be reached");
    return false;
  }
  return true;
}

}  // namespace

bool IEDCXTryStream(TIEStream& stream) {
  std::vector<uint32_t> offsets;
  if (!ReadTable(stream, offsets)) return false;
  const int64_t size = stream.Size();
  return std::all_of(offsets.begin(), offsets.end(),
                     [size](uint32_t offset) { return int64_t{offset} < size; });
}

int32_t IEDCXCountStream(TIEStream& stream) {
  std::vector<uint32_t> offsets;
  if (!ReadTable(stream, offsets)) return 0;
  return static_cast<int32_t>(offsets.size());
}

int32_t IEDCXInsertStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                          TProgressRec& progress) {
  const int64_t size = stream.Size();
  std::vector<uint32_t> old;
  if (size > 0 && !(IEDCXTryStream(stream) && ReadTable(stream, old))) {
    progress.Fail("The file is not a DCX file: its magic number or page table is wrong");
    return 0;
  }
  std::vector<uint32_t> sorted = old;
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) {
    progress.Fail("The DCX file's page table names a page twice");
    return 0;
  }
  const auto count = static_cast<int32_t>(old.size());
  if (count >= kDCXMaxPages) {
    progress.Fail("A DCX file holds at most " + std::to_string(kDCXMaxPages) + " pages");
    return 0;
  }
  // The batch always adds at the end; any other index that is not a position does too.
  const int32_t at =
      params.ImageIndex >= 0 && params.ImageIndex <= count ? params.ImageIndex : count;

  TIEMemoryStream buffer;
  std::vector<uint8_t> head(4 + 4 * size_t(count + 2), 0);
  PutLE32(head.data(), kDCXMagic);
  buffer.WriteAll(head.data(), static_cast<int64_t>(head.size()));
  std::vector<uint32_t> table;
  const auto fits = [&]() {
    if (buffer.Size() <= std::numeric_limits<uint32_t>::max()) return true;
    progress.Fail("A DCX file cannot grow beyond 4 GiB");
    return false;
  };
  std::vector<uint8_t> page;
  for (int32_t p = 0; p <= count; ++p) {
    if (p == at) {
      if (!fits()) return 0;
      table.push_back(static_cast<uint32_t>(buffer.Size()));
      WritePcxStream(buffer, bitmap, params, progress);
      if (progress.Aborting) return 0;
    }
    if (p == count) break;
    if (!fits()) return 0;
    table.push_back(static_cast<uint32_t>(buffer.Size()));
    const uint32_t offset = old[size_t(p)];
    const int64_t length = PageEnd(old, offset, size) - offset;
    page.resize(static_cast<size_t>(length));
    if (!stream.Seek(offset) || !stream.ReadExact(page.data(), length)) {
      progress.Fail("Page " + std::to_string(p + 1) + " of the DCX file cannot be read");
      return 0;
    }
    buffer.WriteAll(page.data(), length);
  }
  for (size_t i = 0; i < table.size(); ++i) PutLE32(buffer.Data().data() + 4 + 4 * i, table[i]);

  if (!stream.Truncate(0) || !stream.Seek(0) ||
      !stream.WriteAll(buffer.Data().data(), buffer.Size())) {
    progress.Fail("The DCX file cannot be written");
    return 0;
  }
  return count + 1;
}

void ReadDCXStream(TIEStream& stream, TIEBitmap& bitmap, TIOParams& params,
                   TProgressRec& progress) {
  params.ResetInfo();
  int64_t end = 0;
  if (!FindPage(stream, params, progress, end)) return;
  const int32_t count = params.ImageCount;
  IEReadPCXWindow(stream, end, bitmap, params, progress, false);
  params.SetImageCount(count);
}

bool ReadDCXHeader(TIEStream& stream, TIOParams& params, TProgressRec& progress) {
  params.ResetInfo();
  int64_t end = 0;
  if (!FindPage(stream, params, progress, end)) return false;
  const int32_t count = params.ImageCount;
  TIEBitmap unused;
  IEReadPCXWindow(stream, end, unused, params, progress, true);
  params.SetImageCount(count);
  return !progress.Aborting;
}

}  // namespace quillmere
