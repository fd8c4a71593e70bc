// The language-file reader under libFuzzer: the bytes as a .lng file, read the way the
// program reads one (decoding, repair of broken lines, parse), then used to translate a
// small form, a message and a help text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lang/lang_changer.h"
#include "lang/lang_file.h"
#include "lang/lang_test_support.h"

using namespace quillmere;
using quillmere::testing::TFakeObject;

namespace {

std::filesystem::path LangPath() {
  static const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                            ("quillmere-fuzz-lang-" + std::to_string(getpid())) /
                                            "Fuzz.lng";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // In memory, as the template and the language list read files.
  std::vector<std::string> lines = SplitLangLines(DecodeLangText(bytes));
  RepairLangLines(lines);
  TLangFile file = TLangFile::Parse(lines);
  for (const TLangSection& section : file.Sections) file.ReadSectionValues(section.Name);
  file.ReadString("Messages", "Dateien");
  file.WriteString("LngCaptions", "Fuzz", "x");
  TLangFile::Parse(SplitLangLines(file.Serialize()));

  // Through a file, as the window reads its language.
  const std::filesystem::path path = LangPath();
  testing::WriteBytes(path, bytes);
  TLangChanger changer;
  changer.SetLangFile(path.string());
  TFakeObject form("Quillmere_Form1", "TQuillmere_Form1");
  form.Text("Caption", "Quillmere");
  form.Child("LabelAdd").Text("Caption", " Dateien hinzufügen ... ").Text("Hint", "Dateien");
  TFakeObject& edit = form.Child("EditPrefix", "TLabeledEdit");
  edit.Text("Text", " web_ ").Integer("Width", 100).Float("Step", 0.5);
  form.Child("UseCombo", "TComboBox").Strings("Items", {"x", "y"});
  changer.TranslateForm(&form);
  changer.TranslateMessage("Dateien: 0");
  std::vector<std::string> help{"a", "b"};
  changer.TranslateStrings(help, "Help");
  return 0;
}
