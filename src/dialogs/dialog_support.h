#pragma once

#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <span>
#include <string_view>

// Small helpers the dialogs share; not part of the library's interface.
namespace quillmere::dialogs_detail {

// A combo box that offers exactly `items` and cannot be typed into.
QComboBox* NewItemCombo(const char* name, std::span<const std::string_view> items, QWidget* parent);

// Selects entry `index`, or none when the index lies outside the list, so a stored value
// that names no entry shows an empty box instead of a wrong one.
void SelectEntry(QComboBox* combo, int index);

// A spin edit's value as its text reads: a text that is not a number gives 0; a number
// outside the range gives the nearest end.
int WholeValue(const QSpinBox* spin);
double DecimalValue(const QDoubleSpinBox* spin);

// Gives a dialog its design size (or more, when translated texts need it) and centres it
// on its screen; called as it is shown.
void FitAndCentre(QDialog* dialog, QSize designSize);

}  // namespace quillmere::dialogs_detail
