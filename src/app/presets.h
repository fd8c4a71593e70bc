#pragma once

#include <QLocale>
#include <QString>
#include <cstdint>

// Reading the captions of the three preset menus. Captions may come from a language file, so
// every part that does not read falls back to a fixed number instead of failing.
namespace quillmere {

// The caption without its first "&" (a menu accelerator mark).
QString StripAccelerator(QString caption);

// Text before the first "x" of a number pair, and the text after it; without an "x" the
// first part is empty.
struct TPresetParts {
  QString First;
  QString Second;
};
TPresetParts SplitAtX(const QString& text);

// "1024x768": width and height as decimal integers, 1 for a part that does not read.
struct TPixelPreset {
  int32_t Width = 1;
  int32_t Height = 1;
};
TPixelPreset ParsePixelPreset(const QString& caption);

// "50% (Half size)": the integer before the first "%", 100 when it does not read.
int32_t ParsePercentPreset(const QString& caption);

// "10x15 cm": the unit is found through the translated unit words ("in", "cm", "mm", each
// after a space, tried in this order) and the caption is cut before it. Width and height are
// decimal numbers in the given locale; a "." is also accepted, so the built-in captions read
// in every locale. A part that does not read gives 6 for the width and 4 for the height.
struct TPrintPreset {
  int32_t Unit = -1;  // TPrintUnit, or -1 when no unit word was found
  double Width = 6;
  double Height = 4;
};
TPrintPreset ParsePrintPreset(const QString& caption, const QString& inchWord,
                              const QString& cmWord, const QString& mmWord,
                              const QLocale& locale = QLocale());

// The megapixel text of width x height: the product rounded to four significant digits,
// shown with two decimals in the locale; 10000 and more in exponent form.
QString MegaPixelsText(double width, double height, const QLocale& locale = QLocale());

}  // namespace quillmere
