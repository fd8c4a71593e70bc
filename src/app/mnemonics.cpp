/*
 * Gives a group of captions distinct mnemonic letters, recording them in the shared `taken`
 * string, lower case, so one group can span several calls. WithMnemonics keeps a caption's own
 * mark when its letter is still free. Otherwise it strips the mark with WithoutMnemonic, searches
 * the plain text for a free letter or digit, doubles any literal ampersands and inserts one "&"
 * before the chosen character.
 */
#include "app/mnemonics.h"

namespace quillmere {

namespace {

// The letter after the caption's single "&", or a null character when it has none.
QChar MarkedLetter(const QString& caption) {
  for (qsizetype i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != QLatin1Char('&')) continue;
    if (caption[i + 1] == QLatin1Char('&')) {
      // "&&" is a literal ampersand; skipping its second "&" keeps it from being read as a mark.
      ++i;
      continue;
    }
    return caption[i + 1];
  }
  return {};
}

bool Usable(QChar c) {
  return c.isLetterOrNumber();
}

}  // namespace

QString WithoutMnemonic(const QString& caption) {
  QString result;
  result.reserve(caption.size());
  for (qsizetype i = 0; i < caption.size(); ++i) {
    // A "&" with a character after it yields that character, so "&&" gives "&" and "&F" gives "F";
    // a lone trailing "&" is dropped below.
    if (caption[i] == QLatin1Char('&') && i + 1 < caption.size()) {
      result += caption[++i];
      continue;
    }
    if (caption[i] != QLatin1Char('&')) result += caption[i];
  }
  return result;
}

QStringList WithMnemonics(const QStringList& captions, QString& taken) {
  QStringList result;
  for (const QString& caption : captions) {
    const QChar marked = MarkedLetter(caption);
    if (!marked.isNull() && Usable(marked) && !taken.contains(marked.toLower())) {
      taken += marked.toLower();
      result << caption;
      continue;
    }
    const QString plain = WithoutMnemonic(caption);
    qsizetype chosen = -1;
    // Word starts first, then any position.
    for (int pass = 0; pass < 2 && chosen < 0; ++pass) {
      for (qsizetype i = 0; i < plain.size(); ++i) {
        const QChar c = plain[i];
        const bool wordStart = i == 0 || !plain[i - 1].isLetterOrNumber();
        // Pass 0 accepts only word starts, so "Save list" gets "S" or "L" before any inner letter.
        if ((pass == 0 && !wordStart) || !Usable(c) || taken.contains(c.toLower())) continue;
        chosen = i;
        break;
      }
    }
    QString escaped = plain;
    escaped.replace(QLatin1Char('&'), QStringLiteral("&&"));
    if (chosen < 0) {
      result << escaped;
      continue;
    }
    taken += plain[chosen].toLower();
    // Position in the escaped text: every "&" before it was doubled.
    const qsizetype shift = plain.left(chosen).count(QLatin1Char('&'));
    // Example: plain "A&B" with 'B' chosen at 2 escapes to "A&&B", shift 1, insert at 3 gives
    // "A&&&B": a literal "&", then the mark on "B".
    escaped.insert(chosen + shift, QLatin1Char('&'));
    result << escaped;
  }
  return result;
}

}  // namespace quillmere
