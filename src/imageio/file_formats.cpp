/*
 * Keeps the table of known image file formats and works out a file's format from its extension,
 * its content or both. A registry built on first use holds one row per format. Each internal row
 * marks read and write support by whether the compiled-in coder has those functions, and rows can
 * be added or removed later under the registry lock. Content detection peeks at bounded byte
 * ranges and puts the stream position back. It tests signatures in a fixed order, and the first
 * test that matches wins. FindFileFormat combines the content result with the row found for the
 * file's extension, according to the chosen method.
 */
#include "imageio/file_formats.h"

#include <sys/stat.h>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>

#include "imageio/coders.h"

namespace quillmere {

namespace {

// ---- text helpers ----

std::string Upper(std::string_view s) {
  // The case change covers ASCII letters only; every other byte passes through unchanged.
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

std::string Lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

// Splits on ';' and drops empty pieces, so "TIF;;TIFF;" gives {TIF, TIFF} and an empty list gives
// none. The `<=` lets the piece after the last ';' be taken, because find then returns npos, which
// is clipped to the size.
std::vector<std::string> SplitExtensions(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t end = std::min(list.find(';', start), list.size());
    if (end > start) out.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// The extension with its dot ("".jpg"), empty when the last path component has none.
std::string ExtractFileExt(const std::string& fileName) {
  const size_t slash = fileName.find_last_of('/');
  const size_t dot = fileName.find_last_of('.');
  // A dot before the last slash belongs to a folder name, so "/a.b/file" gives empty. A name
  // ending in a dot, such as "name.", gives ".".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return fileName.substr(dot);
}

// ---- the registry ----

struct TRegistry {
  std::mutex lock;  // rows change only at start-up; the lock keeps a late plug-in safe
  // Order matters here: extension look-up and the plug-in TryFunction pass both take the first
  // matching row.
  std::vector<std::unique_ptr<TIEFileFormatInfo>> rows;
};

std::unique_ptr<TIEFileFormatInfo> InternalRow(int32_t id, const char* name, const char* exts,
                                               bool read, bool write) {
  auto row = std::make_unique<TIEFileFormatInfo>();
  row->FileType = id;
  row->FullName = name;
  row->Extensions = exts;
  row->InternalFormat = true;
  const TIECoder* coder = IEFindCoder(id);
  // A row claims reading only when it is asked to and the coder table has a Read function. An id
  // without a coder entry gets neither capability, but its row stays listed.
  row->CanRead = read && coder && coder->Read;
  row->CanWrite = write && coder && coder->Write;
  return row;
}

constexpr const char* kRawExtensions =
    "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;"
    "CS1;DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW";

TRegistry& Registry() {
  // Internal rows go in first, so a plug-in added later never shadows an internal extension in
  // first-match look-ups.
  static TRegistry* registry = [] {
    auto* r = new TRegistry;  // lives to the end of the process, used by late destructors
    auto add = [r](int32_t id, const char* name, const char* exts, bool read, bool write) {
      r->rows.push_back(InternalRow(id, name, exts, read, write));
    };
    add(iofTIFF, "TIFF Image", "TIF;TIFF;FAX;G3F;G3N", true, true);
    add(iofGIF, "GIF Image", "GIF", true, true);
    add(iofJPEG, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF", true, true);
    add(iofPCX, "PaintBrush", "PCX", true, true);
    add(iofBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true);
    // Its extension list is empty, so this row can be found by id but never by extension.
    add(iofBMPRAW, "Raw Bitmap", "", true, true);
    add(iofICO, "Windows Icon", "ICO", true, true);
    add(iofCUR, "Windows Cursor", "CUR", true, false);
    add(iofPNG, "Portable Network Graphics", "PNG", true, true);
    add(iofDICOM, "DICOM Medical Image", "DICOM;DCM;DIC;V2", true, true);
    add(iofWMF, "Windows Metafile", "WMF", true, false);
    add(iofEMF, "Enhanced Metafile", "EMF", true, false);
    add(iofTGA, "Targa Image", "TARGA;TGA;VDA;ICB;VST", true, true);
    add(iofPXM, "Portable Pixmap", "PXM;PBM;PGM;PPM", true, true);
    add(iofWBMP, "Wireless Bitmap", "WBMP", true, true);
    add(iofJP2, "JPEG2000", "JP2", true, true);
    add(iofJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true);
    add(iofPS, "PostScript", "PS;EPS", false, true);
    add(iofPDF, "Adobe PDF", "PDF;PDFA;EPDF", true, true);
    add(iofDCX, "Multipage PCX", "DCX", true, true);
    add(iofRAW, "Camera Raw Image", kRawExtensions, true, false);
    add(iofPSD, "Photoshop PSD", "PSD;PSB", true, true);
    add(iofSVG, "Scalable Vector Graphics", "SVG", false, true);
    // HEIF and WebP come from their open libraries here, not from a platform service.
    add(iofHEIF, "High Efficiency Image File", "HEIC;HEIF;HEICS;AVCS;HEIFS", true, true);
    add(iofWEBP, "WebP", "WEBP", true, true);
    add(iofAVIF, "AV1 Image File", "AVIF;AVIFS", true, true);
    add(iofJXL, "JPEG XL", "JXL", true, true);
    return r;
  }();
  return *registry;
}

const TIEFileFormatInfo* FindRow(int32_t id) {
  // Id 0 is the "no format" result of detection, so it never matches a row.
  if (id == 0) return nullptr;
  TRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  // The returned pointer is used after the lock is released. It stays valid only until
  // IEFileFormatRemove deletes that row.
  for (const auto& row : r.rows)
    if (row->FileType == id) return row.get();
  return nullptr;
}

// ---- bounded reads for detection ----

// Up to `count` bytes at `offset` from the current position; the position is put back.
std::vector<uint8_t> PeekAt(TIEStream& s, int64_t offset, int64_t count) {
  const int64_t start = s.Position();
  // This is the number of bytes left after start+offset. For example, size 100, position 10 and
  // offset 128 give -38, so an empty buffer comes back without any seek.
  const int64_t available = s.Size() - start - offset;
  std::vector<uint8_t> buf;
  if (offset < 0 || available <= 0 || count <= 0) return buf;
  buf.resize(static_cast<size_t>(std::min(count, available)));
  int64_t n = 0;
  // A failed seek or a short read shrinks the buffer to what was actually read, so callers check
  // the size instead of assuming count bytes.
  if (s.Seek(start + offset)) n = std::max<int64_t>(0, s.Read(buf.data(), buf.size()));
  buf.resize(static_cast<size_t>(n));
  // The original position is restored even after a failed read, so detection tests can run one
  // after another on the same stream.
  s.Seek(start);
  return buf;
}

std::vector<uint8_t> Peek(TIEStream& s, int64_t count) {
  return PeekAt(s, 0, count);
}

int64_t Available(TIEStream& s) {
  // Detection treats the current position as the start of the file. This count is the bytes from
  // there to the end, and it is never negative.
  return std::max<int64_t>(0, s.Size() - s.Position());
}

uint16_t LE16(const uint8_t* p) {
  // The caller must supply at least 2 readable bytes at p; the 32- and 64-bit readers below need 4
  // and 8.
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t LE32(const uint8_t* p) {
  return LE16(p) | uint32_t(LE16(p + 2)) << 16;
}
uint64_t LE64(const uint8_t* p) {
  return LE32(p) | uint64_t(LE32(p + 4)) << 32;
}
uint16_t BE16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t BE32(const uint8_t* p) {
  return uint32_t(BE16(p)) << 16 | BE16(p + 2);
}
uint64_t BE64(const uint8_t* p) {
  return uint64_t(BE32(p)) << 32 | BE32(p + 4);
}

bool StartsWith(const std::vector<uint8_t>& b, std::string_view text, size_t at = 0) {
  return b.size() >= at + text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

// The first `n` bytes read as a zero-terminated text.
std::string_view ZeroTerminated(const std::vector<uint8_t>& b, size_t n) {
  n = std::min(n, b.size());
  const auto* p = reinterpret_cast<const char*>(b.data());
  return std::string_view(p, std::find(p, p + n, '\0') - p);
}

// Tags of the first IFD of a classic or BigTIFF structure; empty when the header is not one
// or the IFD cannot be read in full.
std::vector<uint16_t> FirstIFDTags(TIEStream& s) {
  const auto h = Peek(s, 16);
  if (h.size() < 8) return {};
  // The first two bytes fix the byte order, and the same lambdas then read every later field in
  // that order.
  const bool le = h[0] == 'I' && h[1] == 'I';
  if (!le && !(h[0] == 'M' && h[1] == 'M')) return {};
  const auto u16 = [le](const uint8_t* p) { return le ? LE16(p) : BE16(p); };
  const auto u32 = [le](const uint8_t* p) { return le ? LE32(p) : BE32(p); };
  const auto u64 = [le](const uint8_t* p) { return le ? LE64(p) : BE64(p); };
  const uint16_t magic = u16(h.data() + 2);
  uint64_t ifd = 0;
  int64_t countSize = 2, entrySize = 12;
  // Magic 42 means a 4-byte IFD offset, a 2-byte count and 12-byte entries. Magic 43 also needs an
  // offset size of 8 and a zero word, and it uses an 8-byte offset, an 8-byte count and 20-byte
  // entries.
  if (magic == 42) {
    ifd = u32(h.data() + 4);
  } else if (magic == 43 && h.size() >= 16 && u16(h.data() + 4) == 8 && u16(h.data() + 6) == 0) {
    ifd = u64(h.data() + 8);
    countSize = 8;
    entrySize = 20;
  } else {
    return {};
  }
  // The IFD must lie past the 8-byte header and inside the stream. Offsets count from the current
  // position.
  if (ifd < 8 || ifd >= static_cast<uint64_t>(Available(s))) return {};
  const auto c = PeekAt(s, static_cast<int64_t>(ifd), countSize);
  if (c.size() != static_cast<size_t>(countSize)) return {};
  uint64_t count = countSize == 2 ? u16(c.data()) : u64(c.data());
  // Capping the count bounds the entry buffer and keeps count*entrySize small. For example, 10
  // classic entries read 120 bytes after the 2-byte count.
  if (count == 0 || count > 65535) return {};
  const int64_t bytes = static_cast<int64_t>(count) * entrySize;
  const auto e = PeekAt(s, static_cast<int64_t>(ifd) + countSize, bytes);
  if (static_cast<int64_t>(e.size()) != bytes) return {};
  std::vector<uint16_t> tags;
  tags.reserve(count);
  // Only the first two bytes of each entry, its tag, are kept; the values are not read.
  for (uint64_t i = 0; i < count; ++i) tags.push_back(u16(e.data() + i * entrySize));
  return tags;
}

// True when every wanted tag is present. An empty wanted list is always true.
bool Holds(const std::vector<uint16_t>& tags, std::initializer_list<uint16_t> wanted) {
  return std::all_of(wanted.begin(), wanted.end(), [&](uint16_t t) {
    return std::find(tags.begin(), tags.end(), t) != tags.end();
  });
}

bool IsDICOMStream(TIEStream& s) {
  // The signature follows a 128-byte preamble, so any shorter stream gives an empty peek and
  // false.
  return StartsWith(PeekAt(s, 128, 4), "DICM");
}

bool IsPNGStream(TIEStream& s) {
  return Available(s) > 8 && StartsWith(Peek(s, 4), "\x89PNG");
}

bool IsJP2Stream(TIEStream& s) {
  // The first word must be 12 and the next two words must match fixed values. A stream shorter
  // than 12 bytes fails.
  const auto b = Peek(s, 12);
  return b.size() == 12 && BE32(b.data()) == 12 && BE32(b.data() + 4) == 0x6A502020 &&
         BE32(b.data() + 8) == 0x0D0A870A;
}

bool IsJ2KStream(TIEStream& s) {
  const auto b = Peek(s, 4);
  return b.size() == 4 && BE16(b.data()) == 0xFF4F && BE16(b.data() + 2) == 0xFF51;
}

bool IsAVIStream(TIEStream& s) {
  const auto b = Peek(s, 12);
  // This is a RIFF container with its form type at offset 8. The WebP test further on checks the
  // same layout with another form type.
  return StartsWith(b, "RIFF") && StartsWith(b, "AVI ", 8);
}

// The first test that matches wins, and 0 means none matched. Text-tagged and TIFF-structured
// tests run first, then the fixed signatures, then the weak JPEG and BMP tests, then plug-in
// tests, then the remaining formats. Every test only peeks, so the position is the same before
// each one.
int32_t ContentFormat(TIEStream& s) {
  const int64_t size = Available(s);
  const auto head = Peek(s, 16);

  // ZeroTerminated cuts at the first zero byte within the first n bytes, so "JFIF\0" matches but
  // "JFIFX" does not.
  if (size > 12 && ZeroTerminated(head, 5) == "JFIF") return iofJPEG;
  if (size > 13 && StartsWith(head, "GIF")) return iofGIF;
  if (size > 12 && ZeroTerminated(head, 5) == "PCX2") return iofPCX;
  if (size > 4 && ZeroTerminated(head, 4) == "PCX") return iofPCX;
  // This loose PCX test runs before the TIFF structure test. A stream over 128 bytes that passes
  // it is reported as PCX, even if later tests would also match.
  if (size > 128 && head[0] == 0x0A && head[1] <= 5) return iofPCX;
  if (size > 12 && ZeroTerminated(head, 5) == "TIFF") return iofTIFF;
  if (IsHDPhotoStream(s)) return iofHDP;
  // DNG and DICOM files can also hold a TIFF structure. They are kept out of this branch so later
  // tests can claim them. A TIFF-shaped stream with a raw header mark becomes RAW.
  if (IsTIFFStream(s) && !IsDNGStream(s) && !IsDICOMStream(s))
    return RawDiscriminator(s) ? iofRAW : iofTIFF;

  if (IsPNGStream(s)) return iofPNG;
  if (IsDICOMStream(s)) return iofDICOM;
  if (IsICOStream(s)) return iofICO;
  if (IsCURStream(s)) return iofCUR;
  if (IsTGAStream(s)) return iofTGA;
  if (IsPXMStream(s)) return iofPXM;
  if (IsJP2Stream(s)) return iofJP2;
  if (IsJ2KStream(s)) return iofJ2K;
  if (IsAVIStream(s)) return iofAVI;
  if (IsDCXStream(s)) return iofDCX;
  if (IsWMFStream(s)) return iofWMF;
  if (IsEMFStream(s)) return iofEMF;
  if (IsPSDStream(s)) return iofPSD;

  // Rejecting raw-looking headers here lets such a stream, even one with the start pattern, reach
  // the camera-raw test below.
  if (!RawDiscriminator(s) && HasJpegStartWithin150(s)) return iofJPEG;
  // This is a two-byte signature alone, tested only after every longer signature above has failed.
  if (size > 14 && LE16(head.data()) == 0x4D42) return iofBMP;

  // Plug-in rows get their chance only after the built-in signatures fail. The position is put
  // back after each TryFunction, in case the function moved it.
  for (const TIEFileFormatInfo* row : IEFileFormatRows()) {
    if (!row->TryFunction) continue;
    const int64_t start = s.Position();
    const bool found = row->TryFunction(s, row->FileType);
    s.Seek(start);
    if (found) return row->FileType;
  }

  if (IsCameraRawStream(s)) return iofRAW;
  if (IsPDFStream(s)) return iofPDF;
  if (IsWebPStream(s)) return iofWEBP;
  if (IsDDSStream(s)) return iofDDS;
  // HEIF and AVIF share the ftyp box, so the HEIF brand test catches both and the AVIF test then
  // separates them.
  if (IsHEIFStream(s)) return IsAVIFStream(s) ? iofAVIF : iofHEIF;
  if (IsJXLStream(s)) return iofJXL;
  if (IsArchiveStream(s)) return iofArchive;
  // Tested last, because the test rests on the exact stream length rather than a signature.
  if (IsWBMPStream(s)) return iofWBMP;
  return 0;
}

bool FileExists(const std::string& name) {
  struct stat st {};
  return stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// ---- registry ----

std::string TIEFileFormatInfo::GetSuitableExtension() const {
  const auto exts = SplitExtensions(Extensions);
  // Returns the first listed extension in lower case, so "TIF;TIFF" gives "tif". An empty list
  // gives an empty string.
  return exts.empty() ? std::string() : Lower(exts.front());
}

void IEFileFormatAdd(std::unique_ptr<TIEFileFormatInfo> info) {
  // A null pointer is ignored. Rows are appended after the internal ones, so an extension an
  // internal row already lists still resolves to the internal row.
  if (!info) return;
  TRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  r.rows.push_back(std::move(info));
}

void IEFileFormatRemove(int32_t fileType) {
  TRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  const auto it = std::find_if(r.rows.begin(), r.rows.end(),
                               [fileType](const auto& row) { return row->FileType == fileType; });
  // Only the first row with that id is removed. The registry owns its rows, so pointers handed out
  // earlier for that row no longer point to a live row.
  if (it != r.rows.end()) r.rows.erase(it);
}

const TIEFileFormatInfo* IEFileFormatGetInfo(int32_t fileType) {
  return FindRow(fileType);
}

const TIEFileFormatInfo* IEFileFormatGetInfo(const std::string& extension) {
  // The look-up ignores case and accepts one leading dot, so ".jpg", "JPG" and "jpg" all find the
  // JPEG row.
  std::string ext = Upper(extension);
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  if (ext.empty()) return nullptr;
  TRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  for (const auto& row : r.rows)
    for (const std::string& e : SplitExtensions(row->Extensions))
      if (Upper(e) == ext) return row.get();
  return nullptr;
}

int32_t IEFileFormatGetExtCount(int32_t fileType) {
  const TIEFileFormatInfo* row = FindRow(fileType);
  return row ? static_cast<int32_t>(SplitExtensions(row->Extensions).size()) : 0;
}

std::string IEFileFormatGetExt(int32_t fileType, int32_t index) {
  const TIEFileFormatInfo* row = FindRow(fileType);
  if (!row || index < 0) return {};
  const auto exts = SplitExtensions(row->Extensions);
  // An index past the end gives empty, as a negative one does. The extension keeps the case it was
  // registered with.
  return index < static_cast<int32_t>(exts.size()) ? exts[index] : std::string();
}

std::string IEFileTypeName(int32_t fileType) {
  if (const TIEFileFormatInfo* row = FindRow(fileType)) return row->FullName;
  // Ids without a row fall back to fixed names or to the number, so 999 gives "file type 999".
  switch (fileType) {
    case iofAVI:
      return "AVI Video";
    case iofHDP:
      return "Microsoft HD Photo";
    case iofDDS:
      return "DirectDraw Surface";
    case iofArchive:
      return "Archive";
    default:
      return "file type " + std::to_string(fileType);
  }
}

std::vector<const TIEFileFormatInfo*> IEFileFormatRows() {
  TRegistry& r = Registry();
  std::lock_guard guard(r.lock);
  // This is a snapshot of the pointers taken under the lock; the rows stay owned by the registry.
  std::vector<const TIEFileFormatInfo*> out;
  for (const auto& row : r.rows) out.push_back(row.get());
  return out;
}

bool IsKnownFormat(const std::string& fileName) {
  // Only the extension is consulted; the file itself is never opened.
  const TIEFileFormatInfo* row = IEFileFormatGetInfo(ExtractFileExt(fileName));
  return row && row->CanRead;
}

bool IsKnownSaveFormat(const std::string& fileName) {
  const TIEFileFormatInfo* row = IEFileFormatGetInfo(ExtractFileExt(fileName));
  return row && row->CanWrite;
}

// ---- extension to id ----

int32_t IEFilenameToInternalFileType(const std::string& fileName, bool allowVideo,
                                     bool useRegistry) {
  const std::string ext = ExtractFileExt(fileName);
  if (ext.empty()) return 0;
  // ext keeps its dot, so "photo.jpg" gives "*.JPG", which matches the list items written as
  // "*.X".
  const std::string pattern = "*" + Upper(ext);
  const auto in = [&pattern](std::string_view list) {
    for (const std::string& e : SplitExtensions(std::string(list)))
      if (e == pattern) return true;
    return false;
  };
  // Without a platform imaging service or plug-ins, PDF is 18, HEIF 33 and WebP 34.
  static constexpr std::pair<const char*, int32_t> kLists[] = {
      {"*.JPEG;*.JPG;*.JPE;*.JIF;*.JFIF", iofJPEG},
      {"*.JP2", iofJP2},
      {"*.J2K;*.JPC;*.J2C", iofJ2K},
      {"*.PCX", iofPCX},
      {"*.DCX", iofDCX},
      {"*.GIF", iofGIF},
      {"*.TIFF;*.TIF;*.FAX;*.G3F;*.G3N", iofTIFF},
      {"*.PNG", iofPNG},
      {"*.BMP;*.DIB;*.RLE", iofBMP},
      {"*.TARGA;*.TGA;*.VDA;*.ICB;*.VST", iofTGA},
      {"*.PXM;*.PBM;*.PGM;*.PPM", iofPXM},
      {"*.ICO", iofICO},
      {"*.WBMP", iofWBMP},
      {"*.PS;*.EPS", iofPS},
      {"*.PDF;*.PDFA;*.EPDF", iofPDF},
      {"*.PSD;*.PSB", iofPSD},
      {"*.HDP;*.WDP;*.JXR", iofHDP},
      {"*.DDS", iofDDS},
      {"*.HEIC;*.HEIF;*.HEICS;*.AVCS;*.HEIFS", iofHEIF},
      {"*.AVIF;*.AVIFS", iofAVIF},
      {"*.7Z;*.TAR;*.ZIP;*.ZIPX;*.BZIP2;*.BZ2;*.GZIP;*.CAB;*.RAR;*.EPUB;*.ISO;*.CHM;*.LZH",
       iofArchive},
      {"*.WEBP", iofWEBP},
      {"*.JXL", iofJXL},
      {"*.DICOM;*.DCM;*.DIC;*.V2", iofDICOM},
      {"*.CUR", iofCUR},
      {"*.EMF", iofEMF},
      {"*.WMF", iofWMF},
      {"*.SVG", iofSVG},
  };
  // The fixed lists are checked first, in table order. They also map extensions that have no
  // registry row, such as HDP, DDS and archives.
  for (const auto& [list, id] : kLists)
    if (in(list)) return id;
  // The raw list holds bare extensions, so "*." is put in front of each before comparing.
  for (const std::string& e : SplitExtensions(kRawExtensions))
    if ("*." + e == pattern) return iofRAW;
  if (allowVideo && pattern == "*.AVI") return iofAVI;
  // Extensions from plug-in rows count only when useRegistry is set.
  if (!useRegistry) return 0;
  const TIEFileFormatInfo* row = IEFileFormatGetInfo(ext);
  return row ? row->FileType : 0;
}

// ---- header tests ----

bool IsTIFFStream(TIEStream& s) {
  // A complete first IFD is required, not just a byte-order mark. A stream starting "II" or "MM"
  // without a readable directory holding both tags is therefore not TIFF.
  return Available(s) >= 21 && Holds(FirstIFDTags(s), {256, 257});
}

bool IsHDPhotoStream(TIEStream& s) {
  const auto h = Peek(s, 8);
  // The directory is read as little-endian classic TIFF from the offset at byte 4, without
  // checking the magic word. The stream is recognised by carrying all five listed tags.
  if (Available(s) < 9 || h.size() < 8 || h[0] != 'I' || h[1] != 'I') return false;
  const uint32_t ifd = LE32(h.data() + 4);
  const auto c = PeekAt(s, ifd, 2);
  if (c.size() != 2) return false;
  const uint16_t count = LE16(c.data());
  const auto e = PeekAt(s, int64_t(ifd) + 2, int64_t(count) * 12);
  if (e.size() != size_t(count) * 12) return false;
  std::vector<uint16_t> tags;
  for (uint16_t i = 0; i < count; ++i) tags.push_back(LE16(e.data() + i * 12));
  return Holds(tags, {48256, 48257, 48129, 48320, 48321});
}

bool RawDiscriminator(TIEStream& s) {
  // Each test looks only at the first 16 bytes, so streams of 16 bytes or fewer are never raw.
  if (Available(s) <= 16) return false;
  const auto b = Peek(s, 16);
  if (b.size() < 16) return false;
  const bool tiffOrder = StartsWith(b, "MM") || StartsWith(b, "II");
  if (tiffOrder && (StartsWith(b, "RO", 2) || StartsWith(b, "OR", 2) || StartsWith(b, "RS", 2)))
    return true;
  if (StartsWith(b, "FUJIFILM")) return true;
  if (StartsWith(b, "MRM", 1)) return true;
  if (tiffOrder && StartsWith(b, "CR", 8)) return true;
  return tiffOrder && b[6] == 'H' && b[11] == 'C' && b[12] == 'D' && b[13] == 'R';
}

bool IsDNGStream(TIEStream& s) {
  return Holds(FirstIFDTags(s), {50706});
}

// An icon or cursor directory of `type`: reserved word 0, at least one entry, and each entry
// with reserved byte 0, a data size and data placed after that entry.
bool IsIconDirectory(TIEStream& s, uint16_t type) {
  // 23 bytes is the 6-byte header, plus one 16-byte entry, plus at least one data byte.
  if (Available(s) < 23) return false;
  const auto h = Peek(s, 6);
  if (h.size() < 6 || LE16(h.data()) != 0 || LE16(h.data() + 2) != type) return false;
  const uint16_t count = LE16(h.data() + 4);
  if (count == 0) return false;
  const auto dir = PeekAt(s, 6, int64_t(count) * 16);
  if (dir.size() != size_t(count) * 16) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = dir.data() + i * 16;
    // Any entry with a zero data size is rejected. The data offset of entry i must lie past the
    // directory up to that entry, so entry 0 needs 22 or more and entry 1 needs 38 or more.
    if (e[3] != 0 || LE32(e + 8) == 0 || LE32(e + 12) < 6 + (i + 1) * 16) return false;
  }
  return true;
}

bool IsICOStream(TIEStream& s) {
  return IsIconDirectory(s, 1);
}

// Held to the icon rules: a directory without entries would take every uncompressed
// true-colour TGA without an ID field, whose first six bytes read as an empty cursor header.
bool IsCURStream(TIEStream& s) {
  return IsIconDirectory(s, 2);
}

bool IsTGAStream(TIEStream& s) {
  const auto h = Peek(s, 18);
  if (h.size() < 18) return false;
  const uint8_t type = h[2], depth = h[16];
  const bool typeOk = (type >= 1 && type <= 3) || (type >= 9 && type <= 11);
  const bool depthOk =
      depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  // Byte 1 must be below 2, and the 16-bit fields at offsets 12 and 14 must both be nonzero.
  return typeOk && depthOk && h[1] < 2 && LE16(h.data() + 12) != 0 && LE16(h.data() + 14) != 0;
}

bool IsPXMStream(TIEStream& s) {
  const auto magic = Peek(s, 3);
  // The second byte must be '1' to '7', and `size() <= 2` rejects streams shorter than 3 bytes.
  if (magic.size() <= 2 || magic[0] != 'P' || magic[1] < '1' || magic[1] > '7') return false;
  // An arbitrary-map header names its size by keywords before ENDHDR.
  const bool pam = magic[1] == '7';
  // Enough for the magic, the size and a screenful of comment lines.
  const auto b = Peek(s, 16384);
  std::vector<std::string> numbers;
  size_t i = 2;
  int tokens = 0;
  const auto space = [](uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::string key;
  std::string width, height;
  // The loop stops when two numbers are found, after 500 tokens, or at the end of the window. A
  // '#' comment runs to the end of its line.
  while (i < b.size() && numbers.size() < 2 && tokens < 500) {
    if (space(b[i])) {
      ++i;
    } else if (b[i] == '#') {
      while (i < b.size() && b[i] != '\n' && b[i] != '\r') ++i;
    } else {
      const size_t start = i;
      while (i < b.size() && !space(b[i]) && b[i] != '#') ++i;
      std::string token(reinterpret_cast<const char*>(b.data()) + start, i - start);
      ++tokens;
      // Plain maps take the first two tokens, whatever they are; the digit check afterwards
      // decides.
      if (!pam) {
        numbers.push_back(std::move(token));
      } else if (token == "ENDHDR") {
        break;
      } else {
        // A token that follows WIDTH or HEIGHT becomes that value, and once both are set they end
        // the loop. For example, "P7 WIDTH 4 HEIGHT 2 DEPTH 3" gives {4, 2}.
        if (key == "WIDTH") width = token;
        if (key == "HEIGHT") height = token;
        key = std::move(token);
        if (!width.empty() && !height.empty()) numbers = {width, height};
      }
    }
  }
  if (numbers.size() < 2) return false;
  const auto positive = [](const std::string& t) {
    // At most nine digits keeps std::stol in range, and zero is rejected.
    if (t.empty() || t.size() > 9) return false;
    if (!std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    return std::stol(t) > 0;
  };
  return positive(numbers[0]) && positive(numbers[1]);
}

// A wireless bitmap has no signature: type 0, a zero header byte, the size as two
// multi-byte integers, and exactly the rows that size needs.
bool IsWBMPStream(TIEStream& s) {
  const auto b = Peek(s, 12);
  if (b.size() < 4 || b[0] != 0 || b[1] != 0) return false;
  size_t i = 2;
  int64_t sides[2] = {0, 0};
  for (int64_t& side : sides) {
    for (int n = 0;; ++n) {
      if (i >= b.size() || n == 4) return false;
      // Each byte adds seven bits, and a set high bit means another byte follows. More than four
      // bytes for one side rejects the stream. For example, 0x81 0x00 gives 128.
      side = side << 7 | (b[i] & 0x7F);
      if ((b[i++] & 0x80) == 0) break;
    }
    if (side == 0) return false;
  }
  // One bit per pixel, with each row padded to whole bytes. For example, width 10 and height 3
  // after a 4-byte header need 4 + 2*3 = 10 bytes exactly.
  return Available(s) == static_cast<int64_t>(i) + (sides[0] + 7) / 8 * sides[1];
}

bool IsDCXStream(TIEStream& s) {
  const int64_t size = Available(s);
  const auto magic = Peek(s, 4);
  if (magic.size() < 4 || LE32(magic.data()) != 0x3ADE68B1) return false;
  // Magic and up to 1024 page offsets ended by 0.
  const auto b = Peek(s, 4 + 1024 * 4);
  if (b.size() < 8) return false;
  for (size_t at = 4; at + 4 <= b.size(); at += 4) {
    const uint32_t offset = LE32(b.data() + at);
    if (offset == 0) return true;
    if (offset >= size) return false;
  }
  return true;
}

bool IsWMFStream(TIEStream& s) {
  const auto b = Peek(s, 22 + 18);
  if (b.size() < 18) return false;
  size_t at = 0;
  // A leading 22-byte header, recognised by its first word, moves the checked fields to offset 22.
  // It is accepted only if the full 40 bytes were read.
  if (LE32(b.data()) == 0x9AC6CDD7) {
    if (b.size() < 22 + 18) return false;
    at = 22;
  }
  const uint8_t* h = b.data() + at;
  return LE16(h) == 1 && LE16(h + 2) == 9 && LE16(h + 16) == 0;
}

bool IsEMFStream(TIEStream& s) {
  const auto b = Peek(s, 44);
  // The first word must be 1 and the word at offset 40 must match a fixed value, so at least 44
  // bytes are needed.
  return b.size() == 44 && LE32(b.data()) == 1 && LE32(b.data() + 40) == 0x464D4520;
}

bool IsPSDStream(TIEStream& s) {
  const auto b = Peek(s, 26);
  // 26 bytes must be readable, though only the signature and the version word after it are
  // compared.
  return b.size() == 26 && StartsWith(b, "8BPS") &&
         (BE16(b.data() + 4) == 1 || BE16(b.data() + 4) == 2);
}

bool IsCameraRawStream(TIEStream& s) {
  // DNG files kept out of the TIFF branch of ContentFormat are claimed here through IsDNGStream,
  // unless an earlier test took them.
  if (RawDiscriminator(s) || IsDNGStream(s)) return true;
  const auto b = Peek(s, 16);
  if (StartsWith(b, "HEAPCCDR", 6)) return true;                 // Canon CRW
  if (StartsWith(b, std::string_view("IIU\0", 4))) return true;  // Panasonic RW2
  if (StartsWith(b, "ftypcrx ", 4)) return true;                 // Canon CR3
  return StartsWith(b, "FOVb");                                  // Sigma X3F
}

bool IsPDFStream(TIEStream& s) {
  // Readers accept the header anywhere in the first 1024 bytes.
  const auto b = Peek(s, 1024);
  static constexpr std::string_view kHeader = "%PDF-";
  return std::search(b.begin(), b.end(), kHeader.begin(), kHeader.end()) != b.end();
}

bool IsWebPStream(TIEStream& s) {
  const auto b = Peek(s, 12);
  return StartsWith(b, "RIFF") && StartsWith(b, "WEBP", 8);
}

bool IsDDSStream(TIEStream& s) {
  const auto b = Peek(s, 8);
  return StartsWith(b, "DDS ") && LE32(b.data() + 4) == 124;
}

bool IsHEIFStream(TIEStream& s) {
  const auto b = Peek(s, 64);
  if (!StartsWith(b, "ftyp", 4)) return false;
  static constexpr std::string_view kBrands[] = {"heic", "heix", "hevc", "hevx", "heim",
                                                 "heis", "mif1", "msf1", "avif", "avis"};
  // The box size comes from the first word, clipped to the bytes read. Brands sit at 8 and then
  // from 16 on, skipping the 4 bytes at 12.
  const size_t boxEnd = std::min<size_t>(BE32(b.data()), b.size());
  // Major brand at 8, compatible brands from 16 to the end of the box.
  for (size_t at = 8; at + 4 <= boxEnd; at += at == 8 ? 8 : 4)
    for (std::string_view brand : kBrands)
      if (StartsWith(b, brand, at)) return true;
  return false;
}

bool IsAVIFStream(TIEStream& s) {
  const auto b = Peek(s, 64);
  if (!StartsWith(b, "ftyp", 4)) return false;
  const size_t boxEnd = std::min<size_t>(BE32(b.data()), b.size());
  static constexpr std::string_view kHevcBrands[] = {"heic", "heix", "hevc",
                                                     "hevx", "heim", "heis"};
  bool av1 = false;
  // For example, a major "mif1" with a compatible "avif" gives true. A major "mif1" with "heic"
  // listed after "avif" still gives false.
  for (size_t at = 8; at + 4 <= boxEnd; at += at == 8 ? 8 : 4) {
    // The major brand decides; the compatible ones only when it is a neutral one.
    const bool major = at == 8;
    if (StartsWith(b, "avif", at) || StartsWith(b, "avis", at)) {
      if (major) return true;
      av1 = true;
    }
    for (std::string_view brand : kHevcBrands)
      if (StartsWith(b, brand, at)) return false;
  }
  return av1;
}

bool IsJXLStream(TIEStream& s) {
  const auto b = Peek(s, 12);
  // Accepts either the bare codestream start or the full 12-byte signature box.
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0x0A) return true;
  static constexpr uint8_t kSignatureBox[12] = {0,   0,   0,    0x0C, 'J',  'X',
                                                'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  return b.size() == 12 && std::memcmp(b.data(), kSignatureBox, 12) == 0;
}

bool IsArchiveStream(TIEStream& s) {
  const auto b = Peek(s, 6);
  return StartsWith(b, "PK\x03\x04") || StartsWith(b, "PK\x05\x06") ||
         StartsWith(b, "7z\xBC\xAF\x27\x1C");
}

bool HasJpegStartWithin150(TIEStream& s) {
  const auto b = Peek(s, 152);
  // Start offsets 0 to 149 are scanned. Reading 152 bytes gives offset 149 its full three-byte
  // pattern.
  for (size_t i = 0; i < 150 && i + 3 <= b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xD8 && b[i + 2] == 0xFF) return true;
  return false;
}

// ---- detection ----

int32_t FindStreamFormat(TIEStream& stream) {
  // An exception from the stream counts as no format, and the position is restored either way.
  const int64_t start = stream.Position();
  int32_t id = 0;
  try {
    id = ContentFormat(stream);
  } catch (...) {
    id = 0;
  }
  stream.Seek(start);
  return id;
}

int32_t FindFileFormat(const std::string& fileName, TIEFindFormatMethod method) {
  // An empty name, a missing file or a non-regular file gives 0 without opening anything.
  if (fileName.empty() || !FileExists(fileName)) return 0;
  try {
    TIEFileStream file(fileName, TIEFileMode::Read);
    if (!file.IsOpen()) return 0;
    return FindFileFormat(file, fileName, method);
  } catch (...) {
    return 0;
  }
}

int32_t FindFileFormat(TIEStream& file, const std::string& fileName, TIEFindFormatMethod method) {
  int32_t content = 0;
  try {
    content = FindStreamFormat(file);
  } catch (...) {
    return 0;
  }
  const std::string ext = ExtractFileExt(fileName);
  const TIEFileFormatInfo* row = IEFileFormatGetInfo(ext);
  // A raw-family extension overrides a TIFF content result, so such a file is still reported as
  // raw.
  if (row && row->FileType == iofRAW && content == iofTIFF) return iofRAW;
  // iofOtherWIC content with a raw extension also counts as raw, unless only content counts.
  if (row && row->FileType == iofRAW && content == iofOtherWIC && method != ffContentOnly)
    return iofRAW;
  // The extension of a plug-in row decides outright, whatever the content result.
  if (row && !row->InternalFormat) return row->FileType;
  switch (method) {
    case ffVerifyByExtension:
      // Verify returns 0 when the content is unknown or disagrees with the extension's row. Icons
      // and cursors pass under the extension's id, so "x.cur" tested as ICO still gives CUR.
      // Without a row, only AVI content with ".avi" passes.
      if (content == 0) return 0;
      if (row) {
        if (content == iofICO || content == iofCUR) return row->FileType;
        return content == row->FileType ? content : 0;
      }
      return content == iofAVI && Lower(ext) == ".avi" ? content : 0;
    case ffFallbackToExtension:
      // Fallback returns the content id when it is known, else the id of the extension's row, else
      // 0.
      return content == 0 && row ? row->FileType : content;
    case ffContentOnly:
    default:
      return content;
  }
}

}  // namespace quillmere
