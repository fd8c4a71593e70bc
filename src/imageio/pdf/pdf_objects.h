#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imageio/stream.h"

namespace quillmere {

class TIEParkedData;

// Buffered writer that keeps the byte offset of everything written, for the cross-reference
// table. A short write of the underlying stream makes Ok() false; later writes are dropped.
class TIEPDFOutput {
 public:
  explicit TIEPDFOutput(TIEStream& stream) : fStream(stream), fStart(stream.Position()) {}
  ~TIEPDFOutput() { Flush(); }
  TIEPDFOutput(const TIEPDFOutput&) = delete;
  TIEPDFOutput& operator=(const TIEPDFOutput&) = delete;

  void Put(std::string_view text);
  void Put(const void* data, size_t count);
  // Offset from where the writer started.
  int64_t Position() const { return fWritten + static_cast<int64_t>(fBuffer.size()); }
  bool Flush();
  bool Ok() const { return fOk; }
  // Marks the output as failed (data that could not be read back, say).
  void Fail() { fOk = false; }

 private:
  TIEStream& fStream;
  int64_t fStart;
  int64_t fWritten = 0;
  std::string fBuffer;
  bool fOk = true;
};

// A number in PDF syntax: the integer when the value is integral, otherwise exactly two
// decimals, "." as separator whatever the locale.
std::string IEPDFReal(double value);
// Always two decimals ("297.50", "-0.50").
std::string IEPDFFixed2(double value);

// One value of the object model. An indirect object has an Index (its object number) above
// 0 and is written once, in the body, and referred to elsewhere by a TIEPDFRefObject.
class TIEPDFObject {
 public:
  virtual ~TIEPDFObject() = default;
  virtual void Write(TIEPDFOutput& out) const = 0;

  int64_t Position = 0;  // offset at which the indirect object was last written
  int32_t Index = 0;     // object number, 0 while the object is direct
};

class TIEPDFRefObject final : public TIEPDFObject {
 public:
  TIEPDFRefObject(int32_t objectNumber, int32_t generationNumber = 0)
      : ObjectNumber(objectNumber), GenerationNumber(generationNumber) {}
  void Write(TIEPDFOutput& out) const override;
  int32_t ObjectNumber;
  int32_t GenerationNumber;
};

class TIEPDFIntegerObject final : public TIEPDFObject {
 public:
  explicit TIEPDFIntegerObject(int64_t value) : Value(value) {}
  void Write(TIEPDFOutput& out) const override;
  int64_t Value;
};

class TIEPDFRealObject final : public TIEPDFObject {
 public:
  explicit TIEPDFRealObject(double value) : Value(value) {}
  void Write(TIEPDFOutput& out) const override;
  double Value;
};

class TIEPDFBooleanObject final : public TIEPDFObject {
 public:
  explicit TIEPDFBooleanObject(bool value) : Value(value) {}
  void Write(TIEPDFOutput& out) const override;
  bool Value;
};

// A literal string of bytes: "(" text ")", with the escapes \b \t \n \f \r \( \) \\.
class TIEPDFStringObject final : public TIEPDFObject {
 public:
  explicit TIEPDFStringObject(std::string value) : Value(std::move(value)) {}
  void Write(TIEPDFOutput& out) const override;
  std::string Value;
};

// "/" + name; bytes outside "!".."~" (and the delimiters and "#") as "#" + two hex digits.
class TIEPDFNameObject final : public TIEPDFObject {
 public:
  explicit TIEPDFNameObject(std::string value) : Value(std::move(value)) {}
  void Write(TIEPDFOutput& out) const override;
  std::string Value;
};

// "[" + each item and a space + "]".
class TIEPDFArrayObject final : public TIEPDFObject {
 public:
  void Write(TIEPDFOutput& out) const override;
  void Add(std::unique_ptr<TIEPDFObject> item) { Items.push_back(std::move(item)); }
  std::vector<std::unique_ptr<TIEPDFObject>> Items;
};

// "<< " + "/key value\n" per entry in insertion order + ">>"; "<< >>" when empty.
class TIEPDFDictionaryObject final : public TIEPDFObject {
 public:
  void Write(TIEPDFOutput& out) const override;
  // Replaces the value of an existing key in place, or appends the entry.
  void Set(const std::string& key, std::unique_ptr<TIEPDFObject> value);
  // Puts the entry first (or moves an existing one there).
  void SetFirst(const std::string& key, std::unique_ptr<TIEPDFObject> value);
  TIEPDFObject* Get(const std::string& key) const;
  bool Empty() const { return fEntries.empty(); }

 private:
  std::vector<std::pair<std::string, std::unique_ptr<TIEPDFObject>>> fEntries;
};

// A dictionary with /Length and the data, held in memory or parked in a temporary file:
// dictionary, "\nstream\n", data, "\nendstream".
class TIEPDFStreamObject final : public TIEPDFObject {
 public:
  TIEPDFStreamObject();
  ~TIEPDFStreamObject() override;
  void Write(TIEPDFOutput& out) const override;

  TIEPDFDictionaryObject& Dict() { return fDict; }
  void Append(std::string_view data) { fData.append(data); }
  const std::string& Data() const { return fData; }
  // Takes data that was written to a temporary file; the memory data is dropped.
  void Park(std::unique_ptr<TIEParkedData> parked);
  int64_t DataSize() const;

 private:
  // Written with Length set to the data size; mutable because Write is const.
  mutable TIEPDFDictionaryObject fDict;
  std::string fData;
  std::unique_ptr<TIEParkedData> fParked;
};

// Convenience makers.
inline std::unique_ptr<TIEPDFObject> PdfInt(int64_t v) {
  return std::make_unique<TIEPDFIntegerObject>(v);
}
inline std::unique_ptr<TIEPDFObject> PdfReal(double v) {
  return std::make_unique<TIEPDFRealObject>(v);
}
inline std::unique_ptr<TIEPDFObject> PdfName(std::string v) {
  return std::make_unique<TIEPDFNameObject>(std::move(v));
}
inline std::unique_ptr<TIEPDFObject> PdfRef(int32_t n) {
  return std::make_unique<TIEPDFRefObject>(n);
}
inline std::unique_ptr<TIEPDFObject> PdfBool(bool v) {
  return std::make_unique<TIEPDFBooleanObject>(v);
}

}  // namespace quillmere
