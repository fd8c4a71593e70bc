#pragma once

#include <QDate>
#include <QDialog>

#include "dialogs/web_links.h"

namespace quillmere {

// "About": the product, its version, the home page and the support address. The caller
// creates it, translates it, shows it modally and destroys it. The version label and the
// notice's year are set here, before translation, so a language file may replace either.
class TFormAbout : public QDialog {
  Q_OBJECT

 public:
  explicit TFormAbout(const TWebLinks& links = TWebLinks::Configured(),
                      int currentYear = QDate::currentDate().year(), QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TWebLinks fLinks;
};

}  // namespace quillmere
