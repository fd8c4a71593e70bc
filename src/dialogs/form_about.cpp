/*
 * Builds the about dialog: a logo, a grid of caption and value rows, a notice and one OK button in
 * a vertical layout. Version, link texts and addresses come from the links object given at
 * construction, and rows with an empty text are hidden. The two link labels open their addresses
 * when clicked, reading the links object each time. The dialog gets its final size and position
 * only when first shown.
 */
#include "dialogs/form_about.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "dialogs/dialog_support.h"
#include "dialogs/link_label.h"

// Resources of a static library are registered by hand: nothing else references them, so
// the linker would drop their initialiser.
static void InitDialogResources() {
  // Q_INIT_RESOURCE has to be used outside any namespace, which is why this helper lives at global
  // scope and the constructor calls it.
  Q_INIT_RESOURCE(dialogs);
}

namespace quillmere {

namespace {

// This is the smallest size the dialog gets; FitAndCentre enlarges it where the content needs
// more.
constexpr QSize kDesignSize(359, 447);

QLabel* NamedLabel(const char* name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QLatin1String(name));
  return label;
}

}  // namespace

TFormAbout::TFormAbout(const TWebLinks& links, int currentYear, QWidget* parent)
    : QDialog(parent), fLinks(links) {
  InitDialogResources();
  setObjectName(QStringLiteral("FormAbout"));
  setWindowTitle(QStringLiteral("About"));
  // No window-frame buttons: "OK" is the way out.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

  auto* logo = new QLabel(this);
  logo->setObjectName(QStringLiteral("Image1"));
  logo->setPixmap(QPixmap(QStringLiteral(":/quillmere/quillmere_logo.png")));
  logo->setAlignment(Qt::AlignCenter);

  auto* details = new QGridLayout;
  details->setHorizontalSpacing(10);
  details->setVerticalSpacing(8);
  // Only the value column takes spare width, while captions stay right-aligned against it.
  details->setColumnStretch(1, 1);
  details->addWidget(NamedLabel("Label1", QStringLiteral("Product Name :"), this), 0, 0,
                     Qt::AlignRight);
  auto* product = NamedLabel("Label2", QStringLiteral("Quillmere"), this);
  QFont productFont = product->font();
  productFont.setBold(true);
  product->setFont(productFont);
  details->addWidget(product, 0, 1);
  details->addWidget(NamedLabel("Label3", QStringLiteral("Version :"), this), 1, 0, Qt::AlignRight);
  details->addWidget(NamedLabel("Label4", links.Version, this), 1, 1);

  auto* homeCaption = NamedLabel("Label6", QStringLiteral("Home Page :"), this);
  auto* homeLink = new TLinkLabel(this);
  homeLink->setObjectName(QStringLiteral("Label7"));
  homeLink->setText(links.HomePageText());
  // The label shows HomePageText, but a click opens WebPageAddress, which can differ from the text
  // shown.
  connect(homeLink, &TLinkLabel::clicked, this, [this] { OpenAddress(fLinks.WebPageAddress()); });
  details->addWidget(homeCaption, 2, 0, Qt::AlignRight);
  details->addWidget(homeLink, 2, 1);

  auto* supportCaption = NamedLabel("Label8", QStringLiteral("Support :"), this);
  auto* supportLink = new TLinkLabel(this);
  supportLink->setObjectName(QStringLiteral("Label9"));
  supportLink->setText(links.SupportMail);
  // As with the home page, the shown text is SupportMail and the click uses MailAddress().
  connect(supportLink, &TLinkLabel::clicked, this, [this] { OpenAddress(fLinks.MailAddress()); });
  details->addWidget(supportCaption, 3, 0, Qt::AlignRight);
  details->addWidget(supportLink, 3, 1);

  // A build without a web site or support address has nothing to show in these rows.
  homeCaption->setVisible(!links.HomePageText().isEmpty());
  homeLink->setVisible(!links.HomePageText().isEmpty());
  supportCaption->setVisible(!links.SupportMail.isEmpty());
  supportLink->setVisible(!links.SupportMail.isEmpty());

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);

  auto* notice = NamedLabel(
      "Label5", QStringLiteral("Copyright \u00A9 2025-") + QString::number(currentYear), this);
  notice->setAlignment(Qt::AlignCenter);
  auto* notice2 = NamedLabel("Label10",
                             QStringLiteral("Resizes and converts photographs in batches.\n"
                                            "This program comes with no warranty of any kind."),
                             this);
  notice2->setAlignment(Qt::AlignCenter);
  // Wrapping keeps the long notice from forcing the dialog wider than its design width.
  notice2->setWordWrap(true);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("Button1"));
  // As the default button, OK also answers the Enter key and closes the dialog through accept.
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addStretch();

  // Under the fixed size the spare height is shared by the stretches in a 1:1:2 ratio, so most of
  // it falls above the button row.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 16);
  layout->setSpacing(12);
  layout->addWidget(logo);
  layout->addStretch(1);
  layout->addLayout(details);
  layout->addStretch(1);
  layout->addWidget(line);
  layout->addWidget(notice);
  layout->addWidget(notice2);
  layout->addStretch(2);
  layout->addLayout(buttons);
}

// Spontaneous show events come from the window system, for example when a window is restored, so
// only the show the program itself asks for resizes and recentres it.
void TFormAbout::showEvent(QShowEvent* event) {
  // Sized when shown, after translation may have lengthened the texts.
  if (!event->spontaneous()) dialogs_detail::FitAndCentre(this, kDesignSize);
  QDialog::showEvent(event);
}

}  // namespace quillmere
