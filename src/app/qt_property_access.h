#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lang/lang_changer.h"
#include "lang/property_access.h"

class QLabel;
class QLineEdit;

namespace quillmere {

// Makes `label` the caption of `edit`, the pair acting as one labelled edit: the edit gains
// the object property EditLabel (so "Form.EditPrefix.EditLabel.Caption" reaches the label)
// and the label becomes the edit's buddy. A label without an objectName is reached only
// through EditLabel; a named one is also a component of its form.
void SetEditLabel(QLineEdit* edit, QLabel* label);

// A Qt object seen through the names the language files use:
// - Caption: window title of the form; text of QLabel, QAbstractButton, QAction; title of
//   QGroupBox and QMenu; for a page of a QTabWidget, its tab text.
// - Text: QLineEdit text, QComboBox current text.
// - Hint: tool tip of a widget, status tip of an action, tab tool tip of a tab page.
// - Items: QComboBox and QListWidget items (string list).
// - Value: QSpinBox (whole number), QDoubleSpinBox (decimal number).
// - EditLabel: the label recorded by SetEditLabel (object).
// The wrapper built by the public constructor is a form: its class name is "T" + its
// objectName and its components are all named descendants (names starting with "qt_" are
// Qt's own and left out). Line breaks are stored in widgets as "\n".
class TQtPropertyObject final : public TPropertyObject {
 public:
  explicit TQtPropertyObject(QObject* form);
  ~TQtPropertyObject() override;

  std::string Name() const override;
  std::string ClassName() const override;
  const void* Identity() const override;
  bool IsMenuItem() const override;
  bool IsWebBrowser() const override;
  bool HasAction() const override;
  std::vector<TPropertyInfo> Properties() const override;
  std::optional<std::string> GetText(std::string_view name) const override;
  bool SetText(std::string_view name, const std::string& value) override;
  std::optional<int64_t> GetInteger(std::string_view name) const override;
  bool SetInteger(std::string_view name, int64_t value) override;
  std::optional<double> GetFloat(std::string_view name) const override;
  bool SetFloat(std::string_view name, double value) override;
  std::optional<std::vector<std::string>> GetStrings(std::string_view name) const override;
  bool SetStrings(std::string_view name, const std::vector<std::string>& items) override;
  TPropertyObject* GetObject(std::string_view name) override;
  std::vector<TPropertyObject*> Components() override;

 private:
  TQtPropertyObject(QObject* object, bool isForm);
  TPropertyObject* Wrap(QObject* object);

  QPointer<QObject> fObject;
  bool fIsForm;
  std::map<const QObject*, std::unique_ptr<TQtPropertyObject>> fWrappers;
};

// TranslateForm on one Qt form (a top-level widget or dialog).
void TranslateQtForm(TLangChanger& changer, QObject* form);
// TranslateForm on every open top-level widget that has an objectName.
void TranslateOpenForms(TLangChanger& changer);
// SaveProperties for one Qt form.
void SaveQtForm(TLangChanger& changer, QObject* form, TSaveKindsProperties kinds);
// TranslateMessage with Qt strings; line breaks come back as "\n".
QString TranslateQtMessage(const TLangChanger& changer, const QString& message);

}  // namespace quillmere
