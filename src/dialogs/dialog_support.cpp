/*
 * Builds and reads the plain widgets the dialogs share and places a dialog on its screen. Spin
 * values are taken from the edit's text, so a value still being typed counts, read in the widget's
 * own locale.
 */
#include "dialogs/dialog_support.h"

#include <QLocale>
#include <QScreen>
#include <algorithm>

namespace quillmere::dialogs_detail {

QComboBox* NewItemCombo(const char* name, std::span<const std::string_view> items,
                        QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(QLatin1String(name));
  combo->setEditable(false);
  for (const std::string_view item : items)
    combo->addItem(QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size())));
  return combo;
}

void SelectEntry(QComboBox* combo, int index) {
  combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

int WholeValue(const QSpinBox* spin) {
  bool ok = false;
  // cleanText drops the prefix, suffix and surrounding spaces before the locale parses the number.
  const int value = spin->locale().toInt(spin->cleanText(), &ok);
  if (!ok) return 0;
  return std::clamp(value, spin->minimum(), spin->maximum());
}

double DecimalValue(const QDoubleSpinBox* spin) {
  bool ok = false;
  const double value = spin->locale().toDouble(spin->cleanText(), &ok);
  if (!ok) return 0.0;
  return std::clamp(value, spin->minimum(), spin->maximum());
}

void FitAndCentre(QDialog* dialog, QSize designSize) {
  // expandedTo keeps the larger of each dimension, so a wider size hint widens the dialog while
  // the design height stays.
  dialog->setFixedSize(designSize.expandedTo(dialog->sizeHint()));
  // The dialog's centre is placed on the centre of the screen's available area, which leaves out
  // areas such as task bars.
  if (QScreen* screen = dialog->screen())
    dialog->move(screen->availableGeometry().center() - dialog->rect().center());
}

}  // namespace quillmere::dialogs_detail
