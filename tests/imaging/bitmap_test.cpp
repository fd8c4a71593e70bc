/*
 * Checks the behaviour of TIEBitmap and TIEWorkBitmap with gtest cases grouped by area: creation
 * defaults, row-length arithmetic, row addressing, allocation and its failures, palette and
 * setting limits, file-backed storage, the alpha plane, copying and moving, format changes, and
 * the work bitmap. Small helpers read rows by their used bytes only, so row padding never enters a
 * comparison. Tests that watch temporary files derive from TempFolderTest, which points TMPDIR at
 * a fresh folder for each test and counts this process's descriptors into that folder through
 * /proc/self/fd. Parameterised suites pair a case struct with INSTANTIATE_TEST_SUITE_P lists of
 * worked values.
 */
#include "imaging/bitmap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imaging/global_settings.h"
#include "imaging/ie_exception.h"
#include "imaging/work_bitmap.h"
#include "support/image_helpers.h"

namespace quillmere {
namespace {

namespace fs = std::filesystem;
using test::FillTestImage;
using test::MakeTestImage;
using test::SamePixels;

// Returns a copy of the used bytes of row y, without the alignment padding. For example, a 5-pixel
// ie24RGB row gives (5 * 24 + 7) / 8 = 15 bytes even though RowLen is 16. The product is widened
// to 64 bits first so that wide rows cannot overflow.
std::vector<uint8_t> RowBytes(const TIEBitmap& b, int32_t y) {
  const uint8_t* p = b.ScanLine(y);
  return std::vector<uint8_t>(p, p + (int64_t{b.Width()} * b.BitCount() + 7) / 8);
}

// True when every used byte of every row equals value. Padding is skipped, so a bitmap whose
// padding holds other values still passes. An empty bitmap has Height 0 and passes trivially.
bool AllBytes(const TIEBitmap& b, uint8_t value) {
  for (int32_t y = 0; y < b.Height(); ++y) {
    for (uint8_t v : RowBytes(b, y))
      if (v != value) return false;
  }
  return true;
}

// Points $TMPDIR at a private, initially empty folder, so that the temporary files of
// file-backed bitmaps can be watched without interference from other processes.
class TempFolderTest : public ::testing::Test {
 protected:
  // The old TMPDIR is saved before anything changes, because TearDown must restore it exactly,
  // including the case where it was unset.
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    // temp_directory_path is read before setenv, so the private folder is created under the
    // previous temporary folder and not inside itself.
    std::string pattern = (fs::temp_directory_path() / "bitmap_test_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the mutable buffer of pattern is passed
    // and then copied into dir_. A failure aborts SetUp before TMPDIR is touched.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // Overwrite flag 1 makes the bitmap code see the private folder for the rest of the test.
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  // Restores TMPDIR first and then deletes the folder and anything a failed test may have left in
  // it.
  void TearDown() override {
    if (hadOld_)
      setenv("TMPDIR", old_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    fs::remove_all(dir_);
  }

  // Tests use this to show that file-backed bitmaps leave no named file in the folder, not even
  // while they are alive.
  bool FolderEmpty() const { return fs::is_empty(dir_); }

  // Open descriptors of this process that lead to a (deleted) temporary file in our folder.
  int OpenTempFiles() const {
    // Counts entries of /proc/self/fd whose link target starts with the private folder plus a
    // trailing separator. The descriptor that the directory iteration itself opens points at
    // /proc/self/fd, so it is never counted.
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      // Links that vanish during iteration or cannot be read set ec and are skipped rather than
      // thrown.
      std::error_code ec;
      const std::string target = fs::read_symlink(entry.path(), ec).string();
      // A file without a name shows as "<folder>/#<inode> (deleted)", an unlinked named one
      // as "<folder>/IMG... (deleted)".
      if (!ec && target.rfind((fs::path(dir_) / "").string(), 0) == 0) ++n;
    }
    return n;
  }

  // Path of the private folder created in SetUp. old_ and hadOld_ keep the previous TMPDIR for
  // TearDown.
  std::string dir_;
  std::string old_;
  bool hadOld_ = false;
};

// Pins every observable default of a default-constructed bitmap. It has no storage, yet it reports
// ieFile as its location, and ScanLine(0) and the optional alpha plane are both null.
TEST(BitmapCreate, EmptyBitmapDefaults) {
  TIEBitmap b;
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
  EXPECT_EQ(b.PixelFormat(), ieNull);
  EXPECT_EQ(b.Location(), ieFile);
  EXPECT_EQ(b.Origin(), ieboBOTTOMLEFT);
  EXPECT_EQ(b.MemoryAllocator(), iemaAuto);
  EXPECT_EQ(b.BitAlignment(), 32);
  EXPECT_EQ(b.DefaultDitherMethod(), ieThreshold);
  EXPECT_EQ(b.PaletteUsed(), 256);
  EXPECT_EQ(b.BlackValue(), 0);
  EXPECT_EQ(b.WhiteValue(), 0);
  EXPECT_EQ(b.ScanLine(0), nullptr);
  EXPECT_EQ(b.GetAlphaChannelOpt(), nullptr);
}

// MinFileSize takes DefMinFileSize as it stands when the bitmap is constructed. Zero counts as a
// real value. A negative setting falls back to physical memory divided by 1.1, which is computed
// here the same way in long double. The global value is restored at the end because it is shared
// by every later test.
TEST(BitmapCreate, MinFileSizeFromSettingOrPhysicalMemory) {
  TIEGlobalSettings& settings = IEGlobalSettings();
  const int64_t saved = settings.DefMinFileSize;
  settings.DefMinFileSize = 12345;
  EXPECT_EQ(TIEBitmap().MinFileSize(), 12345);
  settings.DefMinFileSize = 0;
  EXPECT_EQ(TIEBitmap().MinFileSize(), 0);
  settings.DefMinFileSize = -1;
  const long double physical =
      static_cast<long double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
  EXPECT_EQ(TIEBitmap().MinFileSize(), static_cast<int64_t>(physical / 1.1L));
  settings.DefMinFileSize = saved;
}

TEST(BitmapCreate, SizedConstructorAllocates) {
  // 5 pixels at 16 bits is 80 bits, padded to 96 bits, which is the 12 bytes expected for RowLen.
  // The sized constructor allocates at once and lands in memory.
  TIEBitmap b(5, 3, ie16g);
  EXPECT_FALSE(b.IsEmpty());
  EXPECT_EQ(b.BitCount(), 16);
  EXPECT_EQ(b.ChannelCount(), 1);
  EXPECT_EQ(b.RowLen(), 12);
  EXPECT_EQ(b.Location(), ieMemory);
}

// One row-length expectation: width, format and bit alignment in, padded row size in bytes out.
struct RowLenCase {
  int32_t width;
  TIEPixelFormat format;
  int32_t alignment;
  int64_t rowLen;
};

class BitmapRowLen : public ::testing::TestWithParam<RowLenCase> {};

// Checks both the allocated bitmap and the free function IEBitmapRowLen, so the two computations
// must agree.
TEST_P(BitmapRowLen, MatchesPaddedWidth) {
  const RowLenCase& c = GetParam();
  TIEBitmap b;
  b.SetBitAlignment(c.alignment);
  ASSERT_TRUE(b.Allocate(c.width, 2, c.format));
  EXPECT_EQ(b.RowLen(), c.rowLen);
  EXPECT_EQ(IEBitmapRowLen(c.width, IEBitCount(c.format), c.alignment), c.rowLen);
}

// Worked values: 33 pixels of ie1g is 33 bits, padded to 64 bits, so 8 bytes. 3 pixels of ie24RGB
// at 8-bit alignment is 72 bits, so 9 bytes. 1 pixel of ie24RGB at 64-bit alignment is 24 bits
// padded to 64, so 8 bytes. 3 pixels of ie48RGB at 64-bit alignment is 144 bits padded to 192, so
// 24 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, BitmapRowLen,
    ::testing::Values(RowLenCase{1, ie24RGB, 32, 4}, RowLenCase{3, ie24RGB, 32, 12},
                      RowLenCase{8, ie1g, 32, 4}, RowLenCase{33, ie1g, 32, 8},
                      RowLenCase{3, ie8g, 32, 4}, RowLenCase{1, ie48RGB, 32, 8},
                      RowLenCase{3, ieCIELab, 32, 12}, RowLenCase{7, ie32RGB, 32, 28},
                      RowLenCase{3, ie24RGB, 8, 9}, RowLenCase{9, ie1g, 8, 2},
                      RowLenCase{3, ie8g, 16, 4}, RowLenCase{1, ie24RGB, 64, 8},
                      RowLenCase{3, ie48RGB, 64, 24}));

// IEBitmapRowLen returns 0 instead of a size for a non-positive width, zero bits, an alignment it
// does not accept (12, or a negative one), or a product that does not fit in 64 bits.
TEST(BitmapRowLenLimits, RefusesWhatCannotBeComputed) {
  EXPECT_EQ(IEBitmapRowLen(0, 24), 0);
  EXPECT_EQ(IEBitmapRowLen(-1, 24), 0);
  EXPECT_EQ(IEBitmapRowLen(5, 0), 0);
  EXPECT_EQ(IEBitmapRowLen(5, 24, 12), 0);
  EXPECT_EQ(IEBitmapRowLen(5, 24, -32), 0);
  EXPECT_EQ(IEBitmapRowLen(INT64_MAX / 4, 48), 0);
  // INT32_MAX * 48 still fits in 64 bits, so the largest 32-bit width gets a real size of about
  // 12.9 billion bytes, padded to 32 bits.
  EXPECT_EQ(IEBitmapRowLen(INT32_MAX, 48), (int64_t{INT32_MAX} * 48 + 31) / 32 * 4);
}

// With the bottom-left origin each higher row index sits one RowLen lower in memory, so the last
// row starts the buffer. With the top-left origin row 0 starts it. In both cases that first row
// must be 64-byte aligned.
TEST(BitmapAddressing, MemoryRowsBottomUpByDefaultTopDownForTopLeft) {
  for (TIEBitmapOrigin origin : {ieboBOTTOMLEFT, ieboTOPLEFT}) {
    SCOPED_TRACE(origin);
    TIEBitmap b;
    b.SetOrigin(origin);
    ASSERT_TRUE(b.Allocate(5, 4, ie24RGB));
    const int64_t step = origin == ieboBOTTOMLEFT ? -b.RowLen() : b.RowLen();
    for (int32_t y = 1; y < 4; ++y) EXPECT_EQ(b.ScanLine(y) - b.ScanLine(y - 1), step);
    const uint8_t* first = origin == ieboBOTTOMLEFT ? b.ScanLine(3) : b.ScanLine(0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 64, 0u);
  }
}

// Out-of-range rows give null from both ScanLine overloads and from GetRow. FreeRow on them must
// be harmless. For a memory bitmap, GetRow is expected to return the same pointer as ScanLine.
TEST(BitmapAddressing, RowsOutsideTheImageAreNull) {
  TIEBitmap b(4, 3, ie8g);
  const TIEBitmap& cb = b;
  for (int32_t row : {-1, 3, INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(b.ScanLine(row), nullptr) << row;
    EXPECT_EQ(cb.ScanLine(row), nullptr) << row;
    EXPECT_EQ(b.GetRow(row), nullptr) << row;
    b.FreeRow(row);
  }
  EXPECT_EQ(b.GetRow(2), b.ScanLine(2));
  b.FreeRow(2);
}

// Allocating again with the same size and format keeps the buffer and the alpha plane.
// SetFullReallocate makes the next same-size call drop the plane, and any size change drops it as
// well.
TEST(BitmapAllocate, SameSizeAndFormatKeepsPixelsAndAlpha) {
  TIEBitmap b(6, 4, ie24RGB);
  uint8_t* pixels = b.ScanLine(0);
  ASSERT_NE(b.GetAlphaChannel(), nullptr);
  EXPECT_TRUE(b.Allocate(6, 4, ie24RGB));
  EXPECT_EQ(b.ScanLine(0), pixels);
  EXPECT_NE(b.GetAlphaChannelOpt(), nullptr);

  b.SetFullReallocate();
  EXPECT_TRUE(b.Allocate(6, 4, ie24RGB));
  EXPECT_EQ(b.GetAlphaChannelOpt(), nullptr);

  b.GetAlphaChannel();
  EXPECT_TRUE(b.Allocate(6, 5, ie24RGB));
  EXPECT_EQ(b.GetAlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.Height(), 5);
}

// format is a plain int32_t so that values outside TIEPixelFormat can be cast in.
struct BadAllocation {
  int32_t width;
  int32_t height;
  int32_t format;
};

class BitmapAllocateFails : public ::testing::TestWithParam<BadAllocation> {};

// A failing Allocate must leave an empty bitmap whose old 3x3 image and plane are both gone, while
// PixelFormat still reports a valid value. A later valid request must then succeed.
TEST_P(BitmapAllocateFails, LeavesAnEmptyBitmap) {
  const BadAllocation& c = GetParam();
  TIEBitmap b(3, 3, ie24RGB);
  b.GetAlphaChannel();
  EXPECT_FALSE(b.Allocate(c.width, c.height, static_cast<TIEPixelFormat>(c.format)));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.Height(), 0);
  EXPECT_EQ(b.ScanLine(0), nullptr);
  EXPECT_EQ(b.GetAlphaChannelOpt(), nullptr);
  EXPECT_TRUE(IsValidPixelFormat(b.PixelFormat()));
  // Nothing to keep: a repeated failing request still fails.
  EXPECT_FALSE(b.Allocate(c.width, c.height, static_cast<TIEPixelFormat>(c.format)));
  EXPECT_TRUE(b.Allocate(2, 2, ie8g));
}

// Rejected inputs are zero or negative sizes, ieNull, and the raw format numbers 11, -1 and
// INT32_MIN.
INSTANTIATE_TEST_SUITE_P(
    Cases, BitmapAllocateFails,
    ::testing::Values(BadAllocation{0, 5, ie24RGB}, BadAllocation{5, 0, ie24RGB},
                      BadAllocation{-4, 5, ie24RGB}, BadAllocation{5, -4, ie8g},
                      BadAllocation{INT32_MIN, INT32_MIN, ie8g}, BadAllocation{5, 5, ieNull},
                      BadAllocation{5, 5, 11}, BadAllocation{5, 5, -1},
                      BadAllocation{5, 5, INT32_MIN},
                      // Row length x height overflows 64 bits.
                      BadAllocation{INT32_MAX, INT32_MAX, ie48RGB},
                      // Petabytes: neither memory nor a temporary file can hold it.
                      BadAllocation{INT32_MAX, 1 << 20, ie24RGB}));

// The integer 77 matches none of the named allocators, so this also shows that an unknown
// allocator still yields usable memory rows.
TEST(BitmapAllocate, EveryAllocatorGivesWritableRows) {
  for (int32_t allocator : {int32_t{iemaVCL}, int32_t{iemaSystem}, int32_t{iemaAuto}, 77}) {
    // At 700 rows of ie8g, width 7 pads to 8-byte rows, so 5,600 bytes. Width 1500 gives 1,050,000
    // bytes, just over 1,048,576.
    for (int32_t width : {7, 1500}) {  // below and above the 1 MiB heap limit
      SCOPED_TRACE(::testing::Message() << "allocator " << allocator << " width " << width);
      TIEBitmap b;
      b.SetMemoryAllocator(static_cast<TIEMemoryAllocator>(allocator));
      ASSERT_TRUE(b.Allocate(width, 700, ie8g));
      EXPECT_EQ(b.Location(), ieMemory);
      // Zero-filled rows are expected only from system memory: iemaSystem at any size, or any
      // allocator except iemaVCL above the limit. Other allocations may hold garbage, so they are
      // not checked for zeros.
      const bool fromSystem = allocator == iemaSystem || (allocator != iemaVCL && width == 1500);
      if (fromSystem) {
        EXPECT_TRUE(AllBytes(b, 0));
      }
      FillTestImage(b, 9);
      auto reference = MakeTestImage(width, 700, ie8g, 9);
      EXPECT_TRUE(SamePixels(*reference, b));
    }
  }
}

// alpha is the requested opacity. hasPlane and planeValue are the expected resulting alpha plane
// and the byte every plane pixel must hold.
struct FillCase {
  TColor colour;
  int32_t alpha;
  bool hasPlane;
  uint8_t planeValue;
};

class BitmapAllocateFilled : public ::testing::TestWithParam<FillCase> {};

// The colour overload of Allocate always produces ie24RGB, filling each pixel with the TRGB form
// of the colour. It creates a plane only for a partial alpha, and such a plane is not marked Full.
TEST_P(BitmapAllocateFilled, FillsPixelsAndAlphaPlane) {
  const FillCase& c = GetParam();
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(5, 3, c.colour, c.alpha));
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  const TRGB expected = TColorToTRGB(c.colour);
  for (int32_t y = 0; y < 3; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(b.ScanLine(y));
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(row[x], expected) << x << "," << y;
  }
  ASSERT_EQ(b.GetAlphaChannelOpt() != nullptr, c.hasPlane);
  if (c.hasPlane) {
    EXPECT_TRUE(AllBytes(*b.GetAlphaChannelOpt(), c.planeValue));
    EXPECT_FALSE(b.GetAlphaChannelOpt()->Full());
  }
}

// An alpha of 255 or more gives no plane (1000 included). 100 and 0 give planes of those values,
// -7 gives a plane of 0, and clNone gives a plane of 0 even with an alpha of 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, BitmapAllocateFilled,
    ::testing::Values(FillCase{0x00332211, 255, false, 0}, FillCase{0x00332211, 1000, false, 0},
                      FillCase{0x00FF0000, 100, true, 100}, FillCase{0x00000000, 0, true, 0},
                      FillCase{0x00123456, -7, true, 0}, FillCase{clNone, 255, true, 0}));

// A later opaque fill of the same size removes the plane left by an earlier translucent one.
TEST(BitmapAllocateFilled, OpaqueFillDropsAnOldPlane) {
  TIEBitmap b;
  ASSERT_TRUE(b.Allocate(4, 4, 0x00FFFFFF, 10));
  ASSERT_NE(b.GetAlphaChannelOpt(), nullptr);
  ASSERT_TRUE(b.Allocate(4, 4, 0x00000000, 255));
  EXPECT_EQ(b.GetAlphaChannelOpt(), nullptr);
}

// ie8p has 256 palette entries. Writes outside 0..255 are ignored, and reads there return black.
// Non-palette formats have no palette at all, so writes to them are dropped as well.
TEST(BitmapPalette, EntriesOnlyForPaletteImagesAndInRange) {
  TIEBitmap b(2, 2, ie8p);
  EXPECT_EQ(b.PaletteLen(), 256);
  b.SetPalette(0, CreateRGB(1, 2, 3));
  b.SetPalette(255, CreateRGB(4, 5, 6));
  for (int32_t index : {-1, 256, INT32_MIN, INT32_MAX}) {
    b.SetPalette(index, CreateRGB(9, 9, 9));
    EXPECT_EQ(b.GetPalette(index), CreateRGB(0, 0, 0)) << index;
  }
  EXPECT_EQ(b.GetPalette(0), CreateRGB(1, 2, 3));
  EXPECT_EQ(b.GetPalette(255), CreateRGB(4, 5, 6));
  EXPECT_EQ(b.GetPaletteBuffer()[255], CreateRGB(4, 5, 6));

  TIEBitmap copy;
  // CopyPaletteTo works even into an empty bitmap, giving it the full 256 entries.
  b.CopyPaletteTo(copy);
  EXPECT_EQ(copy.PaletteLen(), 256);
  EXPECT_EQ(copy.GetPalette(255), CreateRGB(4, 5, 6));

  TIEBitmap rgb(2, 2, ie24RGB);
  EXPECT_EQ(rgb.PaletteLen(), 0);
  rgb.SetPalette(0, CreateRGB(1, 1, 1));
  EXPECT_EQ(rgb.GetPalette(0), CreateRGB(0, 0, 0));

  // SetPaletteUsed clamps into 0..256: -3 and INT32_MIN become 0, and 300 becomes 256.
  for (auto [asked, kept] : {std::pair{16, 16}, {-3, 0}, {300, 256}, {INT32_MIN, 0}}) {
    b.SetPaletteUsed(asked);
    EXPECT_EQ(b.PaletteUsed(), kept) << asked;
  }
}

// Every invalid setter value is discarded and the previous value is kept. SetLocation(ieTBitmap)
// is stored as ieMemory.
TEST(BitmapSettings, OutOfRangeValuesAreIgnored) {
  TIEBitmap b;
  for (int32_t bits : {0, 7, 12, -32, 128}) b.SetBitAlignment(bits);
  EXPECT_EQ(b.BitAlignment(), 32);
  b.SetOrigin(static_cast<TIEBitmapOrigin>(5));
  EXPECT_EQ(b.Origin(), ieboBOTTOMLEFT);
  b.SetLocation(static_cast<TIELocation>(-2));
  EXPECT_EQ(b.Location(), ieFile);
  b.SetLocation(ieTBitmap);
  EXPECT_EQ(b.Location(), ieMemory);
}

// SetOrigin does not move existing rows: row 0 keeps its bytes. The next Allocate applies the new
// layout even at the same size, after which rows ascend in memory.
TEST(BitmapSettings, OriginChangeAppliesAtTheNextAllocation) {
  TIEBitmap b(3, 3, ie8g);
  FillTestImage(b);
  const std::vector<uint8_t> top = RowBytes(b, 0);
  b.SetOrigin(ieboTOPLEFT);
  EXPECT_EQ(RowBytes(b, 0), top);
  ASSERT_TRUE(b.Allocate(3, 3, ie8g));
  EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), b.RowLen());
}

// File-backed storage ----------------------------------------------------------------

using BitmapFileStorage = TempFolderTest;

TEST_F(BitmapFileStorage, ThresholdDecidesBetweenMemoryAndFile) {
  // 10 pixels of ie8g pad to 12-byte rows, so the image needs 120 bytes. It stays in memory while
  // that is at most MinFileSize and goes to a file once it exceeds it (119). SetFullReallocate
  // forces each new decision.
  TIEBitmap b;  // 10 x 10 ie8g: 12-byte rows, 120 bytes
  b.SetMinFileSize(120);
  ASSERT_TRUE(b.Allocate(10, 10, ie8g));
  EXPECT_EQ(b.Location(), ieMemory);
  b.SetMinFileSize(119);
  b.SetFullReallocate();
  ASSERT_TRUE(b.Allocate(10, 10, ie8g));
  EXPECT_EQ(b.Location(), ieFile);
  b.SetMinFileSize(120);
  b.SetFullReallocate();
  ASSERT_TRUE(b.Allocate(10, 10, ie8g));
  EXPECT_EQ(b.Location(), ieMemory);
}

TEST_F(BitmapFileStorage, RowsReadAndWriteLikeMemoryRows) {
  for (TIEBitmapOrigin origin : {ieboBOTTOMLEFT, ieboTOPLEFT}) {
    for (TIEPixelFormat format : {ie1g, ie8p, ie24RGB, ie48RGB, ie32f}) {
      SCOPED_TRACE(::testing::Message() << "origin " << origin << " format " << format);
      // The memory reference comes from the test helper. A minimum file size of 100 bytes sends
      // every format of this 37x23 image to a file.
      auto memory = MakeTestImage(37, 23, format, 5);
      ASSERT_EQ(memory->Location(), ieMemory);
      TIEBitmap file;
      file.SetMinFileSize(100);
      file.SetOrigin(origin);
      ASSERT_TRUE(file.Allocate(37, 23, format));
      EXPECT_EQ(file.Location(), ieFile);
      // Written bottom to top, so every row goes through its own mapping request.
      for (int32_t y = 22; y >= 0; --y)
        std::memcpy(file.ScanLine(y), memory->ScanLine(y), size_t(memory->RowLen()));
      // The palette is copied so that ie8p compares equal, since only rows were transferred.
      memory->CopyPaletteTo(file);
      EXPECT_TRUE(SamePixels(*memory, file));
    }
  }
}

TEST_F(BitmapFileStorage, TemporaryFileIsUnlinkedAndClosedWithTheBitmap) {
  // Counted as a baseline because descriptors from earlier tests or other code may already point
  // into the folder.
  const int before = OpenTempFiles();
  {
    TIEBitmap b;
    b.SetMinFileSize(1000);
    ASSERT_TRUE(b.Allocate(100, 100, ie24RGB));
    ASSERT_EQ(b.Location(), ieFile);
    EXPECT_EQ(OpenTempFiles(), before + 1);
    EXPECT_TRUE(FolderEmpty());  // no name to leave behind, even on a crash
    // Touching a row and taking one through GetRow must not create another descriptor. Only the
    // plane below does.
    b.ScanLine(50)[0] = 1;
    b.GetRow(3);
    // The plane is 100 x 100 8-bit bytes, more than the 1000-byte threshold, so it gets its own
    // file and a second descriptor.
    b.GetAlphaChannel();  // 10,000 bytes: a file of its own
    EXPECT_EQ(b.GetAlphaChannelOpt()->Location(), ieFile);
    EXPECT_EQ(OpenTempFiles(), before + 2);
  }
  EXPECT_EQ(OpenTempFiles(), before);
  EXPECT_TRUE(FolderEmpty());

  TIEBitmap reused;
  reused.SetMinFileSize(0);
  // With a threshold of 0 each of the three reallocations goes to a file, yet only one descriptor
  // stays open, so re-allocation reuses or replaces the file rather than adding to it.
  for (int32_t i = 0; i < 3; ++i) ASSERT_TRUE(reused.Allocate(10 + i, 10, ie8g));
  EXPECT_EQ(OpenTempFiles(), before + 1);
  reused.FreeImage();
  EXPECT_EQ(OpenTempFiles(), before);
}

// Each GetRow call takes its own hold on a mapping, and each FreeRow releases one. A held pointer
// must stay usable while ScanLine maps every other row of the file.
TEST_F(BitmapFileStorage, HeldRowsStayValidWhileOtherRowsAreMapped) {
  TIEBitmap b;
  b.SetMinFileSize(0);
  // 12 MB: several mapping windows.
  ASSERT_TRUE(b.Allocate(2000, 2000, ie24RGB));
  ASSERT_EQ(b.Location(), ieFile);
  uint8_t* top = b.GetRow(0);
  uint8_t* bottom = b.GetRow(1999);
  uint8_t* bottomAgain = b.GetRow(1999);
  // Byte 1 of each row gets the low byte of its index, so 1999 stores 207, which is checked
  // through the held pointer below.
  for (int32_t y = 0; y < 2000; ++y) b.ScanLine(y)[1] = uint8_t(y);
  top[0] = 0xA1;
  bottom[0] = 0xB2;
  EXPECT_EQ(bottomAgain[0], 0xB2);
  b.FreeRow(1999);
  EXPECT_EQ(bottom[1], uint8_t(1999));  // the first mapping of the row is still held
  b.FreeRow(1999);
  b.FreeRow(0);
  b.FreeRow(0);  // one more than taken: nothing to release
  EXPECT_EQ(b.ScanLine(0)[0], 0xA1);
  EXPECT_EQ(b.ScanLine(1999)[0], 0xB2);
  for (int32_t y : {0, 700, 1400, 1999}) EXPECT_EQ(b.ScanLine(y)[1], uint8_t(y));
}

// The nested folder does not exist, so no temporary file can be made and the bitmap is expected to
// use memory, with Allocate still succeeding.
TEST_F(BitmapFileStorage, FallsBackToMemoryWithoutATemporaryFolder) {
  setenv("TMPDIR", (dir_ + "/missing").c_str(), 1);
  TIEBitmap b;
  b.SetMinFileSize(0);
  ASSERT_TRUE(b.Allocate(20, 20, ie24RGB));
  EXPECT_EQ(b.Location(), ieMemory);
}

// The target's own MinFileSize decides where the copy lives, independent of the source: 0 forces a
// file and INT64_MAX forces memory. With its second argument true, AssignEx also copies the plane
// into that same location.
TEST_F(BitmapFileStorage, AssignCopiesBetweenEveryPairOfLocations) {
  for (bool sourceInFile : {false, true}) {
    for (bool targetInFile : {false, true}) {
      SCOPED_TRACE(::testing::Message() << sourceInFile << targetInFile);
      TIEBitmap source;
      source.SetMinFileSize(sourceInFile ? 0 : INT64_MAX);
      ASSERT_TRUE(source.Allocate(41, 29, ie24RGB));
      FillTestImage(source, 3);
      FillTestImage(*source.GetAlphaChannel(), 4);
      TIEBitmap target;
      target.SetMinFileSize(targetInFile ? 0 : INT64_MAX);
      target.AssignEx(&source, true);
      EXPECT_EQ(target.Location(), targetInFile ? ieFile : ieMemory);
      EXPECT_EQ(target.GetAlphaChannelOpt()->Location(), targetInFile ? ieFile : ieMemory);
      EXPECT_TRUE(SamePixels(source, target));
    }
  }
}

// Alpha plane ------------------------------------------------------------------------

TEST(BitmapAlpha, CreatedOnDemandOpaqueAndFlagged) {
  // The plane is created on first request as an 8-bit gray image of the same size, filled with 255
  // and marked Full. Later requests return the same object.
  TIEBitmap b(6, 5, ie24RGB);
  EXPECT_EQ(b.GetAlphaChannelOpt(), nullptr);
  EXPECT_FALSE(b.HasAlphaChannel());
  TIEBitmap* plane = b.GetAlphaChannel();
  ASSERT_NE(plane, nullptr);
  EXPECT_EQ(b.GetAlphaChannel(), plane);
  EXPECT_EQ(b.GetAlphaChannelOpt(), plane);
  EXPECT_TRUE(b.HasAlphaChannel());
  EXPECT_EQ(plane->PixelFormat(), ie8g);
  EXPECT_EQ(plane->Width(), 6);
  EXPECT_EQ(plane->Height(), 5);
  EXPECT_TRUE(plane->IsAlpha());
  EXPECT_TRUE(plane->Full());
  EXPECT_TRUE(AllBytes(*plane, 255));
  EXPECT_EQ(plane->GetAlphaChannel(), nullptr);  // a plane never gets its own
  EXPECT_EQ(TIEBitmap().GetAlphaChannel(), nullptr);
}

// HasAlphaChannel(true) validates the plane: a plane that is still entirely 255 is deleted and
// reported as absent. A single 254 is enough for the plane to be kept.
TEST(BitmapAlpha, ValidationDiscardsAnAllOpaquePlane) {
  TIEBitmap b(9, 4, ie24RGB);
  b.GetAlphaChannel();
  EXPECT_TRUE(b.HasAlphaChannel(false));
  EXPECT_FALSE(b.HasAlphaChannel(true));
  EXPECT_EQ(b.GetAlphaChannelOpt(), nullptr);

  b.GetAlphaChannel()->ScanLine(3)[8] = 254;
  EXPECT_TRUE(b.HasAlphaChannel(true));
  EXPECT_NE(b.GetAlphaChannelOpt(), nullptr);
}

struct BlendCase {
  TRGB background;
  TRGB pixel;
  uint8_t alpha;
  TRGB expected;  // bg + floor((channel - bg) * alpha / 256), by hand
};

class BitmapAlphaMerge : public ::testing::TestWithParam<BlendCase> {};

TEST_P(BitmapAlphaMerge, BlendsOntoTheBackground) {
  const BlendCase& c = GetParam();
  TIEBitmap b(1, 1, ie24RGB);
  reinterpret_cast<TRGB*>(b.ScanLine(0))[0] = c.pixel;
  b.GetAlphaChannel()->ScanLine(0)[0] = c.alpha;
  // Packs the background as a TColor with red in the lowest byte, then green, then blue, matching
  // the byte order the test reads back through TRGB.
  const TColor bg =
      TColor{c.background.r} | TColor{c.background.g} << 8 | TColor{c.background.b} << 16;
  b.RemoveAlphaChannel(true, bg);
  EXPECT_EQ(b.GetAlphaChannelOpt(), nullptr);
  EXPECT_EQ(reinterpret_cast<const TRGB*>(b.ScanLine(0))[0], c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BitmapAlphaMerge,
    ::testing::Values(
        // 16 + floor(184 * 100 / 256) = 87; 32 + floor(-3200 / 256) = 32 - 13 = 19.
        BlendCase{CreateRGB(16, 32, 48), CreateRGB(200, 0, 48), 100, CreateRGB(87, 19, 48)},
        // 250 + floor(-240 / 256) = 249; 0 + floor(255 / 256) = 0.
        BlendCase{CreateRGB(250, 0, 0), CreateRGB(10, 255, 0), 1, CreateRGB(249, 0, 0)},
        // 255 + floor(-255 * 128 / 256) = 255 - 128 = 127.
        BlendCase{CreateRGB(255, 255, 255), CreateRGB(0, 0, 0), 128, CreateRGB(127, 127, 127)},
        // Opaque pixels are kept; floor(255 * 255 / 256) would give 254.
        BlendCase{CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), 255, CreateRGB(255, 255, 255)},
        // 0 + floor(255 * 254 / 256) = 253.
        BlendCase{CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), 254, CreateRGB(253, 253, 253)},
        BlendCase{CreateRGB(200, 100, 50), CreateRGB(77, 1, 2), 0, CreateRGB(200, 100, 50)}));

// Without merging, and for ie8g and ie32RGB even with merging, removing the plane leaves the
// pixels untouched. Zeroing plane row 2 makes sure a blend would have shown. The ie24RGB merge
// case is covered by BitmapAlphaMerge.
TEST(BitmapAlpha, RemoveWithoutMergeOrForOtherFormatsKeepsPixels) {
  for (TIEPixelFormat format : {ie24RGB, ie8g, ie32RGB}) {
    for (bool merge : {false, true}) {
      if (format == ie24RGB && merge) continue;
      auto b = MakeTestImage(5, 5, format);
      auto reference = MakeTestImage(5, 5, format);
      std::memset(b->GetAlphaChannel()->ScanLine(2), 0, 5);
      b->RemoveAlphaChannel(merge, 0);
      EXPECT_EQ(b->GetAlphaChannelOpt(), nullptr);
      EXPECT_TRUE(SamePixels(*reference, *b));
    }
  }
}

// ReplaceAlphaChannel throws EIEException for a plane of the wrong size or format and leaves the
// bitmap without one. An accepted plane loses its own plane and is marked IsAlpha.
TEST(BitmapAlpha, ReplaceAcceptsOnlyAMatchingPlane) {
  TIEBitmap b(4, 3, ie24RGB);
  EXPECT_THROW(b.ReplaceAlphaChannel(std::make_unique<TIEBitmap>(4, 4, ie8g)), EIEException);
  EXPECT_THROW(b.ReplaceAlphaChannel(std::make_unique<TIEBitmap>(4, 3, ie24RGB)), EIEException);
  EXPECT_EQ(b.GetAlphaChannelOpt(), nullptr);

  auto plane = MakeTestImage(4, 3, ie8g, 7);
  plane->GetAlphaChannel();
  TIEBitmap* raw = plane.get();
  b.ReplaceAlphaChannel(std::move(plane));
  EXPECT_EQ(b.GetAlphaChannelOpt(), raw);
  EXPECT_TRUE(raw->IsAlpha());
  EXPECT_EQ(raw->GetAlphaChannelOpt(), nullptr);
  EXPECT_TRUE(SamePixels(*MakeTestImage(4, 3, ie8g, 7), *raw));

  // A plane cannot take a plane of its own. Passing nullptr removes the current plane.
  EXPECT_THROW(raw->ReplaceAlphaChannel(std::make_unique<TIEBitmap>(4, 3, ie8g)), EIEException);
  b.ReplaceAlphaChannel(nullptr);
  EXPECT_EQ(b.GetAlphaChannelOpt(), nullptr);
}

// With false, DetachAlphaChannel returns null when there is no plane. With true it creates the
// opaque plane and hands it over. The detached plane loses the IsAlpha mark until it is attached
// again.
TEST(BitmapAlpha, DetachHandsThePlaneOver) {
  TIEBitmap b(4, 3, ie24RGB);
  EXPECT_EQ(b.DetachAlphaChannel(false), nullptr);
  std::unique_ptr<TIEBitmap> plane = b.DetachAlphaChannel(true);
  ASSERT_NE(plane, nullptr);
  EXPECT_EQ(b.GetAlphaChannelOpt(), nullptr);
  EXPECT_FALSE(plane->IsAlpha());
  EXPECT_TRUE(AllBytes(*plane, 255));
  TIEBitmap* raw = plane.get();
  b.ReplaceAlphaChannel(std::move(plane));
  EXPECT_EQ(b.GetAlphaChannelOpt(), raw);
  EXPECT_TRUE(raw->IsAlpha());
}

// FreeImage(false) clears pixels, palette and the derived sizes but keeps the plane.
// FreeImage(true) drops it too.
TEST(BitmapAlpha, FreeImageKeepsThePlaneOnlyWhenAsked) {
  TIEBitmap b(4, 3, ie8p);
  b.GetAlphaChannel();
  b.FreeImage(false);
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(b.PaletteLen(), 0);
  EXPECT_EQ(b.RowLen(), 0);
  EXPECT_EQ(b.BitCount(), 0);
  EXPECT_EQ(b.ChannelCount(), 0);
  EXPECT_NE(b.GetAlphaChannelOpt(), nullptr);
  b.FreeImage(true);
  EXPECT_EQ(b.GetAlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.ScanLine(0), nullptr);
}

// Copying and moving -----------------------------------------------------------------

TEST(BitmapAssign, MakesAnIndependentCopyWithMetaInformation) {
  // Every attribute set here differs from the defaults, so each one the target reports must have
  // come from Assign.
  TIEBitmap source;
  source.SetOrigin(ieboTOPLEFT);
  source.SetBitAlignment(8);
  ASSERT_TRUE(source.Allocate(7, 5, ie8p));
  FillTestImage(source, 2);
  FillTestImage(*source.GetAlphaChannel(), 3);
  source.SetPaletteUsed(77);
  source.SetDefaultDitherMethod(ieOrdered);
  source.SetBlackValue(10);
  source.SetWhiteValue(200);

  TIEBitmap target(3, 3, ie24RGB);
  target.Assign(&source);
  EXPECT_TRUE(SamePixels(source, target));
  EXPECT_EQ(target.Origin(), ieboTOPLEFT);
  EXPECT_EQ(target.BitAlignment(), 8);
  // 7 pixels of ie8p at 8-bit alignment is exactly 7 bytes, which shows that the alignment travels
  // with the copy.
  EXPECT_EQ(target.RowLen(), 7);
  EXPECT_EQ(target.PaletteUsed(), 77);
  EXPECT_EQ(target.DefaultDitherMethod(), ieOrdered);
  EXPECT_EQ(target.BlackValue(), 10);
  EXPECT_EQ(target.WhiteValue(), 200);
  EXPECT_FALSE(target.Full());
  EXPECT_TRUE(target.GetAlphaChannelOpt()->IsAlpha());

  // The source's pixels, palette and plane are changed after the copy. The target still matching
  // the original contents shows that nothing is shared.
  FillTestImage(source, 8);
  source.SetPalette(0, CreateRGB(1, 1, 1));
  source.GetAlphaChannelOpt()->ScanLine(0)[0] ^= 0xFF;
  auto original = MakeTestImage(7, 5, ie8p, 2);
  FillTestImage(*original->GetAlphaChannel(), 3);
  EXPECT_TRUE(SamePixels(*original, target));
}

// AssignEx with false gives the target no plane, since this source has none. Assigning into a
// plane copies the pixels but neither the source's own plane nor its lack of the IsAlpha mark.
TEST(BitmapAssign, AlphaFollowsTheSourceExceptIntoAPlane) {
  TIEBitmap source(4, 4, ie24RGB);
  TIEBitmap target(4, 4, ie24RGB);
  target.GetAlphaChannel();
  target.AssignEx(&source, false);
  EXPECT_EQ(target.GetAlphaChannelOpt(), nullptr);

  TIEBitmap owner(4, 4, ie24RGB);
  TIEBitmap* plane = owner.GetAlphaChannel();
  TIEBitmap gray(4, 4, ie8g);
  FillTestImage(gray, 6);
  gray.GetAlphaChannel();
  plane->Assign(&gray);
  EXPECT_TRUE(SamePixels(gray, *plane, false));
  EXPECT_EQ(plane->GetAlphaChannelOpt(), nullptr);
  EXPECT_TRUE(plane->IsAlpha());
}

// Null and self assignments change nothing. Assigning a bitmap's own plane replaces the image with
// that gray plane. AssignImage from an empty bitmap is ignored, whereas Assign empties the target.
TEST(BitmapAssign, NullSelfAndOwnPlaneSources) {
  auto b = MakeTestImage(5, 4, ie24RGB, 4);
  auto reference = MakeTestImage(5, 4, ie24RGB, 4);
  b->Assign(nullptr);
  b->Assign(b.get());
  b->AssignImage(nullptr);
  b->AssignImage(b.get());
  EXPECT_TRUE(SamePixels(*reference, *b));

  FillTestImage(*b->GetAlphaChannel(), 5);
  b->Assign(b->GetAlphaChannelOpt());
  EXPECT_TRUE(SamePixels(*MakeTestImage(5, 4, ie8g, 5), *b));

  TIEBitmap empty;
  b->AssignImage(&empty);
  EXPECT_TRUE(SamePixels(*MakeTestImage(5, 4, ie8g, 5), *b));
  b->Assign(&empty);
  EXPECT_TRUE(b->IsEmpty());
}

// AssignImage takes pixels and palette but keeps the target's alignment, plane and dither method.
// 5 bytes of ie8p at 64-bit alignment give 8-byte rows.
TEST(BitmapAssign, AssignImageCopiesPixelsAndPaletteOnly) {
  TIEBitmap source;
  source.SetBitAlignment(8);
  ASSERT_TRUE(source.Allocate(5, 3, ie8p));
  FillTestImage(source, 1);
  source.SetDefaultDitherMethod(ieOrdered);
  source.GetAlphaChannel();

  TIEBitmap target;
  target.SetBitAlignment(64);
  ASSERT_TRUE(target.Allocate(5, 3, ie24RGB));
  FillTestImage(*target.GetAlphaChannel(), 2);
  TIEBitmap* plane = target.GetAlphaChannelOpt();
  target.AssignImage(&source);
  EXPECT_TRUE(SamePixels(source, target, false));
  EXPECT_EQ(target.RowLen(), 8);  // its own alignment, rows copied by their used bytes
  EXPECT_EQ(target.GetAlphaChannelOpt(), plane);
  EXPECT_TRUE(SamePixels(*MakeTestImage(5, 3, ie8g, 2), *plane, false));
  EXPECT_EQ(target.DefaultDitherMethod(), ieThreshold);

  TIEBitmap larger(6, 3, ie8g);
  target.AssignImage(&larger);
  EXPECT_EQ(target.GetAlphaChannelOpt(), nullptr);  // a 5-wide plane cannot describe it
}

// SwitchTo hands the buffer, plane and palette count to the target without copying, discarding
// whatever the target held. The source is left empty with format ieNull, and its next Allocate
// gets a new buffer.
TEST(BitmapSwitch, MovesStorageWithoutCopying) {
  auto source = MakeTestImage(6, 4, ie8p, 3);
  auto reference = MakeTestImage(6, 4, ie8p, 3);
  source->SetPaletteUsed(12);
  TIEBitmap* plane = source->GetAlphaChannel();
  const uint8_t* pixels = source->ScanLine(0);

  TIEBitmap target(100, 100, ie24RGB);
  target.GetAlphaChannel();
  source->SwitchTo(target);
  EXPECT_EQ(target.ScanLine(0), pixels);
  EXPECT_EQ(target.GetAlphaChannelOpt(), plane);
  EXPECT_EQ(target.PaletteUsed(), 12);
  EXPECT_TRUE(SamePixels(*reference, target, false));

  EXPECT_TRUE(source->IsEmpty());
  EXPECT_EQ(source->PixelFormat(), ieNull);
  EXPECT_EQ(source->ScanLine(0), nullptr);
  EXPECT_EQ(source->GetAlphaChannelOpt(), nullptr);
  EXPECT_EQ(source->PaletteLen(), 0);
  ASSERT_TRUE(source->Allocate(6, 4, ie8p));
  EXPECT_NE(source->ScanLine(0), pixels);
}

// Switching to itself, to its own plane, or from a plane to its owner is ignored, so the image,
// the plane and their link survive.
TEST(BitmapSwitch, RefusesTargetsThatWouldOwnThemselves) {
  auto b = MakeTestImage(4, 4, ie24RGB, 1);
  TIEBitmap* plane = b->GetAlphaChannel();
  b->SwitchTo(*b);
  b->SwitchTo(*plane);
  plane->SwitchTo(*b);
  EXPECT_TRUE(SamePixels(*MakeTestImage(4, 4, ie24RGB, 1), *b, false));
  EXPECT_EQ(b->GetAlphaChannelOpt(), plane);
  EXPECT_EQ(plane->Width(), 4);
}

// The temporary file moves with the storage: still exactly one extra descriptor, now owned by the
// target.
TEST_F(BitmapFileStorage, SwitchMovesTheTemporaryFile) {
  const int before = OpenTempFiles();
  TIEBitmap source;
  source.SetMinFileSize(0);
  ASSERT_TRUE(source.Allocate(30, 20, ie24RGB));
  FillTestImage(source, 11);
  TIEBitmap target;
  source.SwitchTo(target);
  EXPECT_EQ(target.Location(), ieFile);
  EXPECT_EQ(OpenTempFiles(), before + 1);
  EXPECT_TRUE(SamePixels(*MakeTestImage(30, 20, ie24RGB, 11), target));
}

// Format changes ---------------------------------------------------------------------

struct FitCase {
  // from is the starting format. allowed lists the formats put into the set passed to CheckFormat,
  // and an empty list leaves the set empty.
  TIEPixelFormat from;
  std::vector<TIEPixelFormat> allowed;
  bool autoConvert;
  // result is CheckFormat's return value, and to is the format expected afterwards.
  bool result;
  TIEPixelFormat to;
};

class BitmapCheckFormat : public ::testing::TestWithParam<FitCase> {};

// Whatever format is chosen, the size, the bit count of that format and the alpha plane object
// with its contents must all survive the conversion.
TEST_P(BitmapCheckFormat, PicksTheFormatByPreferenceThenByValue) {
  const FitCase& c = GetParam();
  auto b = MakeTestImage(9, 7, c.from);
  b->GetAlphaChannel()->ScanLine(0)[0] = 17;
  const TIEBitmap* plane = b->GetAlphaChannelOpt();
  TIEPixelFormatSet allowed;
  for (TIEPixelFormat f : c.allowed) allowed.Include(f);
  EXPECT_EQ(b->CheckFormat(allowed, c.autoConvert), c.result);
  EXPECT_EQ(b->PixelFormat(), c.to);
  EXPECT_EQ(b->Width(), 9);
  EXPECT_EQ(b->Height(), 7);
  EXPECT_EQ(b->BitCount(), IEBitCount(c.to));
  EXPECT_EQ(b->GetAlphaChannelOpt(), plane);
  EXPECT_EQ(plane->ScanLine(0)[0], 17);
}

// An empty set accepts anything. A format not allowed without auto-conversion returns false and
// changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, BitmapCheckFormat,
    ::testing::Values(FitCase{ie24RGB, {}, true, true, ie24RGB},
                      FitCase{ie24RGB, {ie24RGB, ie1g}, true, true, ie24RGB},
                      FitCase{ie24RGB, {ie1g}, false, false, ie24RGB},
                      // Not in the preference list: the highest allowed value wins.
                      FitCase{ie24RGB, {ie1g}, true, true, ie1g},
                      FitCase{ie32RGB, {ie1g, ie8p}, true, true, ie8p},
                      FitCase{ieCMYK, {ie1g, ie16g}, true, true, ie16g},
                      // The preference order decides, not the value.
                      FitCase{ie8g, {ieCMYK, ie24RGB, ie16g}, true, true, ie16g},
                      FitCase{ie24RGB, {ie8g, ie8p, ie48RGB}, true, true, ie48RGB},
                      FitCase{ie48RGB, {ie8g, ie16g}, true, true, ie16g},
                      FitCase{ie1g, {ie8p, ie24RGB}, true, true, ie24RGB},
                      FitCase{ie16g, {ie32RGB, ie8g}, true, true, ie8g},
                      FitCase{ie8p, {ie32RGB, ie1g}, true, true, ie32RGB}));

// Allowing only ieNull makes CheckFormat succeed by releasing the image.
TEST(BitmapCheckFormat, NullOnlyReleasesTheImage) {
  auto b = MakeTestImage(3, 3, ie24RGB);
  EXPECT_TRUE(b->CheckFormat(TIEPixelFormatSet{ieNull}, true));
  EXPECT_EQ(b->PixelFormat(), ieNull);
  EXPECT_TRUE(b->IsEmpty());
}

// Converting to the current format, or to numbers that are not formats, keeps the buffer and the
// pixels. A real change with SetPixelFormat recomputes the rows: 6 pixels of 48 bits is 288 bits,
// so 36 bytes.
TEST(BitmapConvert, IgnoresSameAndUnknownFormats) {
  auto b = MakeTestImage(6, 2, ie24RGB);
  const uint8_t* pixels = b->ScanLine(0);
  for (int32_t f : {int32_t{ie24RGB}, 11, -1, INT32_MAX}) {
    b->ConvertToPixelFormat(static_cast<TIEPixelFormat>(f));
    b->SetPixelFormat(static_cast<TIEPixelFormat>(f));
  }
  EXPECT_EQ(b->ScanLine(0), pixels);
  EXPECT_TRUE(SamePixels(*MakeTestImage(6, 2, ie24RGB), *b));

  b->SetPixelFormat(ie48RGB);
  EXPECT_EQ(b->PixelFormat(), ie48RGB);
  EXPECT_EQ(b->RowLen(), 36);

  TIEBitmap empty;
  // On an empty bitmap SetPixelFormat only records the format and allocates nothing.
  empty.SetPixelFormat(ie8g);
  EXPECT_EQ(empty.PixelFormat(), ie8g);
  EXPECT_TRUE(empty.IsEmpty());
}

// A format change keeps MinFileSize and the origin, so the converted top-left image still has
// ascending rows.
TEST(BitmapConvert, KeepsTheLocationRule) {
  TIEBitmap b;
  b.SetMinFileSize(INT64_MAX);
  b.SetOrigin(ieboTOPLEFT);
  ASSERT_TRUE(b.Allocate(4, 4, ie24RGB));
  b.SetPixelFormat(ie8g);
  EXPECT_EQ(b.MinFileSize(), INT64_MAX);
  EXPECT_EQ(b.Origin(), ieboTOPLEFT);
  EXPECT_EQ(b.ScanLine(1) - b.ScanLine(0), b.RowLen());
}

// Work bitmap ------------------------------------------------------------------------

TEST(WorkBitmap, RowsBottomUpAndBounded) {
  // 5 pixels of 24 bits is 120 bits, padded to 128, so 16 bytes. Rows run bottom-up, so each
  // higher index is 16 bytes lower.
  TIEWorkBitmap w(5, 3, 24);
  EXPECT_EQ(w.RowLen(), 16);
  EXPECT_EQ(w.GetScanline(0) - w.GetScanline(1), 16);
  EXPECT_EQ(w.GetScanline(1) - w.GetScanline(2), 16);
  for (int32_t row : {-1, 3, INT32_MIN, INT32_MAX}) EXPECT_EQ(w.GetScanline(row), nullptr);
  w.FreeBits();
  EXPECT_EQ(w.Height(), 0);
  EXPECT_EQ(w.GetScanline(0), nullptr);
}

// Non-positive sizes or a bit count of 0 give an empty buffer rather than an error. Sizes too
// large to hold throw std::bad_alloc from the constructor.
TEST(WorkBitmap, NonPositiveSizesGiveAnEmptyBufferAndHugeOnesThrow) {
  for (auto [w, h, bits] : {std::tuple{0, 5, 24}, {5, -1, 24}, {5, 5, 0}, {INT32_MIN, 5, 8}}) {
    TIEWorkBitmap b(w, h, bits);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(b.GetScanline(0), nullptr);
  }
  EXPECT_THROW(TIEWorkBitmap(INT32_MAX, INT32_MAX, INT32_MAX), std::bad_alloc);
  EXPECT_THROW(TIEWorkBitmap(INT32_MAX, INT32_MAX, 48), std::bad_alloc);
}

}  // namespace
}  // namespace quillmere
