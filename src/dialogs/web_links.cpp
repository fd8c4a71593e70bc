/*
 * Builds the help and contact addresses from the build's web host, support address and version
 * text, and hands them to the desktop's default handler. SitePage makes an HTTPS page address
 * whose "clickfrom" query carries the version. When no host is set, the user guide found on disk
 * by LocalUserGuideAddress takes the place of both web pages. Each Open function builds a fresh
 * TWebLinks::Configured() and passes its address to OpenAddress, which does nothing with an empty
 * one.
 */
#include "dialogs/web_links.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrlQuery>

namespace quillmere {

namespace {

const QString kClickFrom = QStringLiteral("quillmere_");

QUrl SitePage(const QString& host, const QString& path, const QString& version) {
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(host);
  // QUrl takes a path that follows a host only when it begins with "/", so the slash is added here
  // rather than in every caller's page name.
  url.setPath(QLatin1Char('/') + path);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("clickfrom"), kClickFrom + version);
  url.setQuery(query);
  return url;
}

}  // namespace

QString ProgramVersionText() {
  return QStringLiteral(QUILLMERE_VERSION_TEXT);
}

TWebLinks TWebLinks::Configured() {
  return {QStringLiteral(QUILLMERE_WEB_HOST), QStringLiteral(QUILLMERE_SUPPORT_MAIL),
          ProgramVersionText()};
}

QUrl TWebLinks::HowToUseAddress() const {
  if (Host.isEmpty()) return LocalUserGuideAddress();
  return SitePage(Host, QStringLiteral("howtouse.htm"), Version);
}

QUrl TWebLinks::WebPageAddress() const {
  if (Host.isEmpty()) return LocalUserGuideAddress();
  return SitePage(Host, QStringLiteral("quillmere.htm"), Version);
}

QString TWebLinks::HomePageText() const {
  return Host.isEmpty() ? QString() : QStringLiteral("https://") + Host;
}

QUrl TWebLinks::MailAddress() const {
  // An empty QUrl makes OpenAddress do nothing, so "E-mail us" stays inert without a support
  // address.
  if (SupportMail.isEmpty()) return {};
  QUrl url;
  url.setScheme(QStringLiteral("mailto"));
  // A mailto address has no host: the mailbox is the whole path.
  url.setPath(SupportMail);
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("subject"),
                     QStringLiteral("Feedback (Quillmere ") + Version + QLatin1Char(')'));
  url.setQuery(query);
  return url;
}

QUrl LocalUserGuideAddress() {
  QStringList folders;
  // applicationDirPath needs the application object, so without one that folder is skipped and the
  // search starts at the installed data folder.
  if (QCoreApplication::instance() != nullptr) folders << QCoreApplication::applicationDirPath();
  folders << QStringLiteral(QUILLMERE_GUIDE_DATADIR);
  folders << QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                 QStringLiteral("/quillmere");
  for (const QString& folder : folders) {
    const QFileInfo guide(QDir(folder), QStringLiteral("docs/user-guide.html"));
    if (guide.isFile()) return QUrl::fromLocalFile(guide.absoluteFilePath());
  }
  // HowToUseAddress and WebPageAddress pass this empty address on unchanged, so without a host and
  // without a guide the buttons open nothing.
  return {};
}

void OpenAddress(const QUrl& address) {
  if (!address.isEmpty()) QDesktopServices::openUrl(address);
}

void OpenHowToUse() {
  OpenAddress(TWebLinks::Configured().HowToUseAddress());
}

void OpenWebPage() {
  OpenAddress(TWebLinks::Configured().WebPageAddress());
}

void OpenMailUs() {
  OpenAddress(TWebLinks::Configured().MailAddress());
}

}  // namespace quillmere
