#pragma once

#include <QDoubleSpinBox>

namespace quillmere {

// A number edit without bounds. It shows its value rounded to its decimals; setting a value
// from code emits valueChanged only when the shown number changes, so two edits linked
// through their change handlers settle as soon as neither shown text moves any more.
class TSpinEdit : public QDoubleSpinBox {
  Q_OBJECT

 public:
  explicit TSpinEdit(int decimals, QWidget* parent = nullptr);

  // Rounds halves away from zero at the edit's decimals, then shows the value.
  void SetShownValue(double value);
  // The whole-number part of the value, kept inside the 32-bit range.
  int32_t WholeValue() const;

 signals:
  // The value has settled: set from code, stepped by the arrows, keys or wheel, or typed and
  // then confirmed (Enter or focus leaving). While the user types only valueChanged fires.
  void valueCommitted();

 protected:
  void stepBy(int steps) override;
  // A "." is taken as the locale's decimal separator, so both can be typed.
  QValidator::State validate(QString& input, int& pos) const override;
  double valueFromText(const QString& text) const override;
  void fixup(QString& input) const override;

 private:
  QString Normalised(const QString& text) const;
  void Commit();

  double fCommitted = 0;
};

}  // namespace quillmere
