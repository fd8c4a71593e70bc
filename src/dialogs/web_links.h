#pragma once

#include <QString>
#include <QUrl>

namespace quillmere {

// The program's version text: the project version from the build, four dotted numbers. It
// is compiled in, so it cannot fail to read and stays the same for the whole run.
QString ProgramVersionText();

// The addresses behind "How to use ...", "Web page ...", "E-mail us" and the two link
// labels of the About dialog, built from the web site's host, the support address and the
// version text.
struct TWebLinks {
  QString Host;         // the web site's host, reached over HTTPS; empty when none is set
  QString SupportMail;  // empty when none is set
  QString Version;

  // The build's host and support address with ProgramVersionText().
  static TWebLinks Configured();

  // "https://<host>/howtouse.htm?clickfrom=quillmere_<version>"; without a host the user
  // guide shipped with the program (LocalUserGuideAddress), so the button never leads to a
  // dead address.
  QUrl HowToUseAddress() const;
  // "https://<host>/quillmere.htm?clickfrom=quillmere_<version>"; without a host, as
  // HowToUseAddress.
  QUrl WebPageAddress() const;
  // What the About dialog shows as the home page: "https://<host>", empty without a host.
  QString HomePageText() const;
  // "mailto:<address>?subject=Feedback (Quillmere <version>)"; an empty address without a
  // support address.
  QUrl MailAddress() const;
};

// The installed user guide, "docs/user-guide.html" in the first of the program's folders
// that holds it: the executable's folder, the installed data folder, the user's data folder.
// An empty address when none does.
QUrl LocalUserGuideAddress();

// Hands an address to the system's default handler (browser or mail program) without
// waiting; an empty address, or a system that cannot open it, does nothing.
void OpenAddress(const QUrl& address);

// The three buttons of the "Help" tab, over TWebLinks::Configured().
void OpenHowToUse();
void OpenWebPage();
void OpenMailUs();

}  // namespace quillmere
