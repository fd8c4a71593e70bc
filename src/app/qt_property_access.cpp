/*
 * Lets the language layer read and write the texts of Qt forms through the property names its
 * files use. TQtPropertyObject wraps one QObject held in a QPointer, so every accessor sees null
 * once the object is destroyed, and each Get or Set dispatches on the wrapped object's Qt class. A
 * form wrapper lists its named descendants as components and wraps each one once in fWrappers,
 * which owns those wrappers. TranslateQtForm and SaveQtForm make a form wrapper on the stack for
 * one call, so the component pointers TLangChanger gets are valid only during that call.
 */
#include "app/qt_property_access.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <limits>

namespace quillmere {

namespace {

// Marks a label recorded by SetEditLabel; the edit is found again through the label's buddy,
// so no pointer outlives the label.
constexpr char kEditLabelMark[] = "quillmereEditLabel";

QString FromUtf8(const std::string& text) {
  QString result = QString::fromStdString(text);
  // Language files may hold Windows line breaks; widgets keep only "\n".
  result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return result;
}

std::string ToUtf8(const QString& text) {
  return text.toStdString();
}

bool Is(std::string_view name, const char* expected) {
  return SameText(name, expected);
}

// The tab widget showing `widget` as one of its pages, and the page's index there.
QTabWidget* TabOwner(QObject* object, int& index) {
  auto* widget = qobject_cast<QWidget*>(object);
  if (widget == nullptr) return nullptr;
  // A tab page sits in the QTabWidget's internal QStackedWidget, so the tab widget is its
  // grandparent; a page not found there gives null.
  auto* stack = qobject_cast<QStackedWidget*>(widget->parentWidget());
  if (stack == nullptr) return nullptr;
  auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
  if (tabs == nullptr) return nullptr;
  index = tabs->indexOf(widget);
  return index >= 0 ? tabs : nullptr;
}

QLabel* EditLabelOf(QObject* object) {
  auto* edit = qobject_cast<QLineEdit*>(object);
  if (edit == nullptr) return nullptr;
  // Every label of the edit's window is searched; a label that is only a buddy, without the mark,
  // does not count.
  for (QLabel* label : edit->window()->findChildren<QLabel*>()) {
    if (label->buddy() == edit && label->property(kEditLabelMark).toBool()) return label;
  }
  return nullptr;
}

}  // namespace

void SetEditLabel(QLineEdit* edit, QLabel* label) {
  // A null edit or label leaves everything unchanged.
  if (edit == nullptr || label == nullptr) return;
  label->setBuddy(edit);
  label->setProperty(kEditLabelMark, true);
}

TQtPropertyObject::TQtPropertyObject(QObject* form) : TQtPropertyObject(form, true) {}

TQtPropertyObject::TQtPropertyObject(QObject* object, bool isForm)
    : fObject(object), fIsForm(isForm) {}

TQtPropertyObject::~TQtPropertyObject() = default;

std::string TQtPropertyObject::Name() const {
  return fObject ? ToUtf8(fObject->objectName()) : std::string();
}

std::string TQtPropertyObject::ClassName() const {
  if (!fObject) return {};
  // For a form, objectName "Form1" gives the class name "TForm1"; other objects report their Qt
  // class name.
  if (fIsForm) return "T" + ToUtf8(fObject->objectName());
  return fObject->metaObject()->className();
}

const void* TQtPropertyObject::Identity() const {
  // The object's address, or null once it has been destroyed.
  return fObject.data();
}

bool TQtPropertyObject::IsMenuItem() const {
  const auto* action = qobject_cast<const QAction*>(fObject.data());
  // Separators are actions too, but they are not counted as menu items.
  return action != nullptr && !action->isSeparator();
}

bool TQtPropertyObject::IsWebBrowser() const {
  // Tested by class name, so neither class's header is included.
  return fObject && (fObject->inherits("QTextBrowser") || fObject->inherits("QWebEngineView"));
}

bool TQtPropertyObject::HasAction() const {
  const auto* button = qobject_cast<const QToolButton*>(fObject.data());
  return button != nullptr && button->defaultAction() != nullptr;
}

std::vector<TPropertyInfo> TQtPropertyObject::Properties() const {
  std::vector<TPropertyInfo> list;
  QObject* object = fObject.data();
  if (object == nullptr) return list;
  int tabIndex = -1;
  // The checks mirror the Caption branches of GetText and SetText; TabOwner fills tabIndex, but it
  // is not needed here.
  const bool hasCaption = (fIsForm && object->isWidgetType()) || qobject_cast<QAction*>(object) ||
                          qobject_cast<QMenu*>(object) || qobject_cast<QGroupBox*>(object) ||
                          qobject_cast<QLabel*>(object) || qobject_cast<QAbstractButton*>(object) ||
                          TabOwner(object, tabIndex);
  if (hasCaption) list.push_back({"Caption", TPropertyKind::pkText});
  // Every widget and every action has a Hint, even when its tool tip is empty.
  if (object->isWidgetType() || qobject_cast<QAction*>(object)) {
    list.push_back({"Hint", TPropertyKind::pkText});
  }
  if (qobject_cast<QLineEdit*>(object) || qobject_cast<QComboBox*>(object)) {
    list.push_back({"Text", TPropertyKind::pkText});
  }
  if (qobject_cast<QComboBox*>(object) || qobject_cast<QListWidget*>(object)) {
    list.push_back({"Items", TPropertyKind::pkStringList});
  }
  if (qobject_cast<QSpinBox*>(object)) list.push_back({"Value", TPropertyKind::pkInteger});
  if (qobject_cast<QDoubleSpinBox*>(object)) list.push_back({"Value", TPropertyKind::pkFloat});
  // Finding the label scans all the window's labels, once for each object listed.
  if (EditLabelOf(object) != nullptr) list.push_back({"EditLabel", TPropertyKind::pkObject});
  return list;
}

std::optional<std::string> TQtPropertyObject::GetText(std::string_view name) const {
  QObject* object = fObject.data();
  if (object == nullptr) return std::nullopt;
  if (Is(name, "Caption")) {
    int tabIndex = -1;
    if (fIsForm && object->isWidgetType())
      return ToUtf8(static_cast<QWidget*>(object)->windowTitle());
    if (auto* action = qobject_cast<QAction*>(object)) return ToUtf8(action->text());
    if (auto* menu = qobject_cast<QMenu*>(object)) return ToUtf8(menu->title());
    if (auto* group = qobject_cast<QGroupBox*>(object)) return ToUtf8(group->title());
    if (auto* label = qobject_cast<QLabel*>(object)) return ToUtf8(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(object)) return ToUtf8(button->text());
    if (QTabWidget* tabs = TabOwner(object, tabIndex)) return ToUtf8(tabs->tabText(tabIndex));
  } else if (Is(name, "Hint")) {
    int tabIndex = -1;
    // A menu item's hint is the text shown in the status bar.
    if (auto* action = qobject_cast<QAction*>(object)) return ToUtf8(action->statusTip());
    // A tab page is checked before the general widget case, so its Hint is the tab's tool tip
    // rather than the page's own.
    if (QTabWidget* tabs = TabOwner(object, tabIndex)) return ToUtf8(tabs->tabToolTip(tabIndex));
    if (auto* widget = qobject_cast<QWidget*>(object)) return ToUtf8(widget->toolTip());
  } else if (Is(name, "Text")) {
    if (auto* edit = qobject_cast<QLineEdit*>(object)) return ToUtf8(edit->text());
    // For a combo box this is the shown text, whether or not it is editable.
    if (auto* combo = qobject_cast<QComboBox*>(object)) return ToUtf8(combo->currentText());
  }
  return std::nullopt;
}

bool TQtPropertyObject::SetText(std::string_view name, const std::string& value) {
  QObject* object = fObject.data();
  if (object == nullptr) return false;
  // The value is converted once, CRLF to LF, for every branch below.
  const QString text = FromUtf8(value);
  if (Is(name, "Caption")) {
    int tabIndex = -1;
    if (fIsForm && object->isWidgetType()) {
      static_cast<QWidget*>(object)->setWindowTitle(text);
    } else if (auto* action = qobject_cast<QAction*>(object)) {
      action->setText(text);
    } else if (auto* menu = qobject_cast<QMenu*>(object)) {
      menu->setTitle(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(object)) {
      group->setTitle(text);
    } else if (auto* label = qobject_cast<QLabel*>(object)) {
      label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(object)) {
      button->setText(text);
    } else if (QTabWidget* tabs = TabOwner(object, tabIndex)) {
      tabs->setTabText(tabIndex, text);
    } else {
      // Returns false when the object has no caption, the same objects for which Properties lists
      // none.
      return false;
    }
    return true;
  }
  if (Is(name, "Hint")) {
    int tabIndex = -1;
    if (auto* action = qobject_cast<QAction*>(object)) {
      action->setStatusTip(text);
    } else if (QTabWidget* tabs = TabOwner(object, tabIndex)) {
      tabs->setTabToolTip(tabIndex, text);
    } else if (auto* widget = qobject_cast<QWidget*>(object)) {
      widget->setToolTip(text);
    } else {
      return false;
    }
    return true;
  }
  if (Is(name, "Text")) {
    if (auto* edit = qobject_cast<QLineEdit*>(object)) {
      edit->setText(text);
      return true;
    }
    if (auto* combo = qobject_cast<QComboBox*>(object)) {
      // An editable combo box takes any text, while a fixed one takes only an existing item. For
      // example, "Large" when no item reads exactly "Large" gives false and keeps the selection.
      if (combo->isEditable()) {
        combo->setEditText(text);
        return true;
      }
      const int index = combo->findText(text);
      if (index < 0) return false;
      combo->setCurrentIndex(index);
      return true;
    }
  }
  return false;
}

std::optional<int64_t> TQtPropertyObject::GetInteger(std::string_view name) const {
  if (!Is(name, "Value")) return std::nullopt;
  // Only a QSpinBox gives an integer; a QDoubleSpinBox answers through GetFloat.
  if (auto* spin = qobject_cast<QSpinBox*>(fObject.data())) return spin->value();
  return std::nullopt;
}

bool TQtPropertyObject::SetInteger(std::string_view name, int64_t value) {
  auto* spin = qobject_cast<QSpinBox*>(fObject.data());
  // Values outside int are refused, not clamped; inside it, the spin box applies its own minimum
  // and maximum.
  if (spin == nullptr || !Is(name, "Value") || value < std::numeric_limits<int>::min() ||
      value > std::numeric_limits<int>::max()) {
    return false;
  }
  spin->setValue(static_cast<int>(value));
  return true;
}

std::optional<double> TQtPropertyObject::GetFloat(std::string_view name) const {
  if (!Is(name, "Value")) return std::nullopt;
  if (auto* spin = qobject_cast<QDoubleSpinBox*>(fObject.data())) return spin->value();
  return std::nullopt;
}

bool TQtPropertyObject::SetFloat(std::string_view name, double value) {
  auto* spin = qobject_cast<QDoubleSpinBox*>(fObject.data());
  // NaN and infinities are refused.
  if (spin == nullptr || !Is(name, "Value") || !std::isfinite(value)) return false;
  spin->setValue(value);
  return true;
}

std::optional<std::vector<std::string>> TQtPropertyObject::GetStrings(std::string_view name) const {
  if (!Is(name, "Items")) return std::nullopt;
  std::vector<std::string> items;
  if (auto* combo = qobject_cast<QComboBox*>(fObject.data())) {
    // Items come back in list order, and an empty control gives an empty list.
    for (int i = 0; i < combo->count(); ++i) items.push_back(ToUtf8(combo->itemText(i)));
    return items;
  }
  if (auto* list = qobject_cast<QListWidget*>(fObject.data())) {
    for (int i = 0; i < list->count(); ++i) items.push_back(ToUtf8(list->item(i)->text()));
    return items;
  }
  return std::nullopt;
}

bool TQtPropertyObject::SetStrings(std::string_view name, const std::vector<std::string>& items) {
  if (!Is(name, "Items")) return false;
  QStringList texts;
  for (const std::string& item : items) texts << FromUtf8(item);
  // Replacing the texts is no choice by the user: the handlers that store the selection must
  // not run, and the selected position stays.
  if (auto* combo = qobject_cast<QComboBox*>(fObject.data())) {
    const QSignalBlocker blocker(combo);
    const int current = combo->currentIndex();
    combo->clear();
    combo->addItems(texts);
    // The old position is capped at the new last item: position 3 with two new items selects 1,
    // and with no items it becomes -1, no selection.
    combo->setCurrentIndex(std::min(current, static_cast<int>(combo->count()) - 1));
    return true;
  }
  if (auto* list = qobject_cast<QListWidget*>(fObject.data())) {
    const QSignalBlocker blocker(list);
    const int current = list->currentRow();
    list->clear();
    list->addItems(texts);
    list->setCurrentRow(std::min(current, static_cast<int>(list->count()) - 1));
    return true;
  }
  return false;
}

TPropertyObject* TQtPropertyObject::GetObject(std::string_view name) {
  if (!Is(name, "EditLabel")) return nullptr;
  QLabel* label = EditLabelOf(fObject.data());
  // Wrap reuses the cached wrapper, so repeated calls return the same pointer.
  return label != nullptr ? Wrap(label) : nullptr;
}

std::vector<TPropertyObject*> TQtPropertyObject::Components() {
  std::vector<TPropertyObject*> list;
  if (!fIsForm || !fObject) return list;
  // findChildren is recursive, so nested widgets, actions and layouts with names are all
  // components.
  for (QObject* child : fObject->findChildren<QObject*>()) {
    const QString name = child->objectName();
    // Unnamed objects cannot be addressed by a language file.
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;
    list.push_back(Wrap(child));
  }
  return list;
}

TPropertyObject* TQtPropertyObject::Wrap(QObject* object) {
  // operator[] creates an empty slot the first time an object is seen. The wrapper made for it is
  // a component, never a form, and lives as long as this wrapper.
  std::unique_ptr<TQtPropertyObject>& wrapper = fWrappers[object];
  if (!wrapper) wrapper.reset(new TQtPropertyObject(object, false));
  return wrapper.get();
}

void TranslateQtForm(TLangChanger& changer, QObject* form) {
  if (form == nullptr) return;
  // The form wrapper and all the component wrappers it caches live only for this call.
  TQtPropertyObject wrapper(form);
  changer.TranslateForm(&wrapper);
}

void TranslateOpenForms(TLangChanger& changer) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (!widget->objectName().isEmpty()) TranslateQtForm(changer, widget);
  }
}

void SaveQtForm(TLangChanger& changer, QObject* form, TSaveKindsProperties kinds) {
  if (form == nullptr) return;
  TQtPropertyObject wrapper(form);
  changer.SaveProperties(&wrapper, kinds);
}

QString TranslateQtMessage(const TLangChanger& changer, const QString& message) {
  // The message goes to the language layer as UTF-8, and Windows line breaks in the answer become
  // "\n".
  return FromUtf8(changer.TranslateMessage(ToUtf8(message)));
}

}  // namespace quillmere
