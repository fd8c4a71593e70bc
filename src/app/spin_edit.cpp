/*
 * Narrows QDoubleSpinBox's change signals to one valueCommitted per settled value. Arrow, key and
 * wheel steps and values set from code commit at once when the number moves. Typed text commits
 * only when editing finishes with a value that differs from the last commit. fCommitted holds that
 * last committed value, so an editingFinished that repeats it emits nothing. Before Qt validates
 * or parses typed text, each "." becomes the locale's decimal separator, and text that is no
 * number reads as 0.
 */
#include "app/spin_edit.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace quillmere {

TSpinEdit::TSpinEdit(int decimals, QWidget* parent) : QDoubleSpinBox(parent) {
  setDecimals(decimals);
  // The edits have no bounds of their own: the job's rules give every number its meaning.
  setRange(double(std::numeric_limits<int32_t>::min()),
           double(std::numeric_limits<int32_t>::max()));
  setSingleStep(decimals > 0 ? 0.1 : 1.0);
  setKeyboardTracking(true);
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  setValue(0);
  connect(this, &QAbstractSpinBox::editingFinished, this, [this] {
    if (value() != fCommitted) Commit();
  });
}

void TSpinEdit::Commit() {
  fCommitted = value();
  emit valueCommitted();
}

void TSpinEdit::stepBy(int steps) {
  const double before = value();
  QDoubleSpinBox::stepBy(steps);
  if (value() != before) Commit();
}

void TSpinEdit::SetShownValue(double value) {
  if (!std::isfinite(value)) value = 0;
  const double scale = std::pow(10.0, decimals());
  const double before = this->value();
  // Rounds at the shown decimals before setting: with one decimal, 2.25 gives round(22.5) / 10 =
  // 2.3, and -2.25 gives -2.3.
  setValue(std::round(value * scale) / scale);
  if (this->value() != before) Commit();
}

int32_t TSpinEdit::WholeValue() const {
  const double whole = std::trunc(value());
  if (whole <= double(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  if (whole >= double(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(whole);
}

QString TSpinEdit::Normalised(const QString& text) const {
  if (decimals() == 0) return text;
  QString result = text;
  result.replace(QLatin1Char('.'), locale().decimalPoint());
  return result;
}

QValidator::State TSpinEdit::validate(QString& input, int& pos) const {
  input = Normalised(input);
  return QDoubleSpinBox::validate(input, pos);
}

double TSpinEdit::valueFromText(const QString& text) const {
  bool ok = false;
  const double v = locale().toDouble(Normalised(text).trimmed(), &ok);
  return ok ? v : 0.0;
}

void TSpinEdit::fixup(QString& input) const {
  // Text that is no number reads as 0.
  bool ok = false;
  locale().toDouble(Normalised(input).trimmed(), &ok);
  if (!ok) input = textFromValue(0);
}

}  // namespace quillmere
