/*
 * Turns the PDF object model into bytes. TIEPDFOutput collects every Put in a buffer that is
 * written to the stream at 64 KiB. Its Position counts bytes from the start, so offsets can be
 * recorded for indirect objects; after a failed write or Fail, Put drops data and Flush returns
 * false. Each object's Write emits its own syntax, and arrays, dictionaries and streams call Write
 * on their children in turn. Numbers go through std::to_chars, which ignores the locale.
 */
#include "imageio/pdf/pdf_objects.h"

#include <charconv>
#include <cmath>

#include "imageio/pdf/parked_data.h"

namespace quillmere {

namespace {

constexpr size_t kFlushAt = 1 << 16;

// 24 characters hold the longest int64, the 20 of -9223372036854775808.
std::string Decimal(int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// Whitespace and other bytes outside '!'..'~' are escaped in names by the range test in
// TIEPDFNameObject::Write, not here.
bool IsDelimiter(unsigned char c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case '{':
    case '}':
    case '/':
    case '%':
    case '#':
      return true;
    default:
      return false;
  }
}

}  // namespace

void TIEPDFOutput::Put(std::string_view text) {
  Put(text.data(), text.size());
}

void TIEPDFOutput::Put(const void* data, size_t count) {
  // After a failure every Put is a no-op, so nothing more reaches the buffer.
  if (!fOk) return;
  fBuffer.append(static_cast<const char*>(data), count);
  if (fBuffer.size() >= kFlushAt) Flush();
}

bool TIEPDFOutput::Flush() {
  if (!fOk) return false;
  if (fBuffer.empty()) return true;
  const auto size = static_cast<int64_t>(fBuffer.size());
  if (!fStream.WriteAll(fBuffer.data(), size)) fOk = false;
  // Moving the bytes from fBuffer to fWritten leaves Position() unchanged across a flush.
  fWritten += size;
  fBuffer.clear();
  return fOk;
}

std::string IEPDFFixed2(double value) {
  // NaN and infinities become 0, which has a PDF spelling.
  if (!std::isfinite(value)) value = 0;
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  std::string text(buffer, result.ptr);
  // Small negatives such as -0.004 round to "-0.00", and the sign is dropped here.
  if (text == "-0.00") text = "0.00";
  return text;
}

std::string IEPDFReal(double value) {
  if (!std::isfinite(value)) value = 0;
  // Integral values print without decimals, so 612.0 gives "612". The 9.2e18 bound keeps the cast
  // within int64; larger values go to IEPDFFixed2.
  if (value == std::trunc(value) && std::fabs(value) < 9.2e18)
    return Decimal(static_cast<int64_t>(value));
  return IEPDFFixed2(value);
}

void TIEPDFRefObject::Write(TIEPDFOutput& out) const {
  out.Put(Decimal(ObjectNumber) + " " + Decimal(GenerationNumber) + " R");
}

void TIEPDFIntegerObject::Write(TIEPDFOutput& out) const {
  out.Put(Decimal(Value));
}

void TIEPDFRealObject::Write(TIEPDFOutput& out) const {
  out.Put(IEPDFReal(Value));
}

void TIEPDFBooleanObject::Write(TIEPDFOutput& out) const {
  out.Put(Value ? "true" : "false");
}

// Bytes outside the escaped set, including NUL and bytes above 0x7F, are written unchanged.
void TIEPDFStringObject::Write(TIEPDFOutput& out) const {
  std::string text = "(";
  text.reserve(Value.size() + 8);
  for (const char c : Value) {
    switch (c) {
      case '\b':
        text += "\\b";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\f':
        text += "\\f";
        break;
      case '\r':
        text += "\\r";
        break;
      case '(':
        text += "\\(";
        break;
      case ')':
        text += "\\)";
        break;
      case '\\':
        text += "\\\\";
        break;
      default:
        text += c;
    }
  }
  text += ')';
  out.Put(text);
}

void TIEPDFNameObject::Write(TIEPDFOutput& out) const {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "/";
  for (const char ch : Value) {
    const auto c = static_cast<unsigned char>(ch);
    // "A B" becomes "/A#20B", and "#" itself becomes "#23", with upper-case hex digits. An empty
    // name gives "/".
    if (c < '!' || c > '~' || IsDelimiter(c)) {
      text += '#';
      text += kHex[c >> 4];
      text += kHex[c & 15];
    } else {
      text += ch;
    }
  }
  out.Put(text);
}

void TIEPDFArrayObject::Write(TIEPDFOutput& out) const {
  // Each item is followed by a space, so items 1 and 2 print as "[1 2 ]"; an empty array prints
  // "[]".
  out.Put("[");
  for (const auto& item : Items) {
    item->Write(out);
    out.Put(" ");
  }
  out.Put("]");
}

void TIEPDFDictionaryObject::Write(TIEPDFOutput& out) const {
  out.Put("<< ");
  for (const auto& [key, value] : fEntries) {
    // Keys pass through TIEPDFNameObject, so they get the same escaping as names.
    TIEPDFNameObject(key).Write(out);
    out.Put(" ");
    value->Write(out);
    out.Put("\n");
  }
  out.Put(">>");
}

void TIEPDFDictionaryObject::Set(const std::string& key, std::unique_ptr<TIEPDFObject> value) {
  // Replacing in place keeps the key's position in the output. Set and SetFirst never leave two
  // entries with the same key.
  for (auto& entry : fEntries) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  fEntries.emplace_back(key, std::move(value));
}

void TIEPDFDictionaryObject::SetFirst(const std::string& key, std::unique_ptr<TIEPDFObject> value) {
  for (auto it = fEntries.begin(); it != fEntries.end(); ++it) {
    if (it->first == key) {
      fEntries.erase(it);
      break;
    }
  }
  // Done after the erase, so the key ends up first whatever its former position.
  fEntries.emplace(fEntries.begin(), key, std::move(value));
}

// The pointer belongs to the dictionary and stays valid until the entry is replaced or erased.
TIEPDFObject* TIEPDFDictionaryObject::Get(const std::string& key) const {
  for (const auto& entry : fEntries)
    if (entry.first == key) return entry.second.get();
  return nullptr;
}

TIEPDFStreamObject::TIEPDFStreamObject() {
  // Set first, /Length leads the dictionary unless SetFirst puts another key before it; Write
  // later replaces its value in place.
  fDict.Set("Length", PdfInt(0));
}

TIEPDFStreamObject::~TIEPDFStreamObject() = default;

void TIEPDFStreamObject::Park(std::unique_ptr<TIEParkedData> parked) {
  fParked = std::move(parked);
  fData.clear();
  // The memory copy is cleared and its capacity released on request, since DataSize and Write now
  // read only the parked data.
  fData.shrink_to_fit();
}

int64_t TIEPDFStreamObject::DataSize() const {
  return fParked ? fParked->Size() : static_cast<int64_t>(fData.size());
}

void TIEPDFStreamObject::Write(TIEPDFOutput& out) const {
  // /Length is refreshed from DataSize on every Write, so it matches whichever source of data is
  // written.
  fDict.Set("Length", PdfInt(DataSize()));
  fDict.Write(out);
  out.Put("\nstream\n");
  if (fParked) {
    // Data that cannot be read back must not give a document that looks complete.
    if (!fParked->CopyTo(out)) out.Fail();
  } else {
    out.Put(fData);
  }
  out.Put("\nendstream");
}

}  // namespace quillmere
