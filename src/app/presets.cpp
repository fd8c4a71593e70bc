/*
 * Turns the captions of the pixel, percent and print-size preset menus into numbers, and formats
 * megapixel counts. SplitAtX cuts a caption at its first "x" for the pixel and print parsers, and
 * each parser puts a fixed value in place of any part that does not read.
 */
#include "app/presets.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "job/job_settings.h"

namespace quillmere {

QString StripAccelerator(QString caption) {
  const qsizetype amp = caption.indexOf(QLatin1Char('&'));
  // Only the first "&" goes, so "Save && Close" becomes "Save & Close".
  if (amp >= 0) caption.remove(amp, 1);
  return caption;
}

TPresetParts SplitAtX(const QString& text) {
  const qsizetype x = text.indexOf(QLatin1Char('x'));
  if (x < 0) return {QString(), text};
  return {text.left(x), text.mid(x + 1)};
}

TPixelPreset ParsePixelPreset(const QString& caption) {
  const TPresetParts parts = SplitAtX(caption);
  return {ParseInt32(parts.First.toStdString(), 1), ParseInt32(parts.Second.toStdString(), 1)};
}

int32_t ParsePercentPreset(const QString& caption) {
  const qsizetype percent = caption.indexOf(QLatin1Char('%'));
  const QString number = percent < 0 ? QString() : caption.left(percent);
  return ParseInt32(number.toStdString(), 100);
}

namespace {

double ReadNumber(const QString& text, const QLocale& locale, double fallback) {
  bool ok = false;
  const QString trimmed = text.trimmed();
  double v = locale.toDouble(trimmed, &ok);
  // Tried again in the C locale, so "10.5" still reads where the locale's decimal mark is a comma.
  if (!ok) v = QLocale::c().toDouble(trimmed, &ok);
  return ok ? v : fallback;
}

}  // namespace

TPrintPreset ParsePrintPreset(const QString& caption, const QString& inchWord,
                              const QString& cmWord, const QString& mmWord, const QLocale& locale) {
  TPrintPreset result;
  QString text = caption;
  const QString words[] = {inchWord, cmWord, mmWord};
  for (int32_t unit = 0; unit < 3; ++unit) {
    // The word must follow a space, and the first of inch, cm and mm found wins. The caption is
    // cut before that space, so "10x15 cm" leaves "10x15" with Unit 1.
    const qsizetype at = text.indexOf(QLatin1Char(' ') + words[unit]);
    if (at >= 0) {
      result.Unit = unit;
      text = text.left(at);
      break;
    }
  }
  const TPresetParts parts = SplitAtX(text);
  result.Width = ReadNumber(parts.First, locale, 6);
  result.Height = ReadNumber(parts.Second, locale, 4);
  return result;
}

QString MegaPixelsText(double width, double height, const QLocale& locale) {
  const double mega = width * height * 0.000001;
  if (!std::isfinite(mega)) return QString();
  if (std::fabs(mega) >= 10000) return locale.toString(mega, 'E', 3);
  // Four significant digits first, then two decimals of that.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3e", mega);
  // Example: 1920x1080 gives 2.0736, "%.3e" makes it 2.074, and it is shown as "2.07".
  return locale.toString(std::strtod(buffer, nullptr), 'f', 2);
}

}  // namespace quillmere
