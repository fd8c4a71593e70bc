#pragma once

#include <QString>
#include <QStringList>

namespace quillmere {

// The caption without its mnemonic mark: every single "&" removed, "&&" kept as one "&".
QString WithoutMnemonic(const QString& caption);

// Gives each caption a mnemonic letter that no other caption of the group and nothing in
// `taken` already uses, so that Alt and the letter reach every main button in any language.
// A mark the caption already carries is kept when its letter is free. The first free letter
// or digit at the start of a word is preferred, then any free letter or digit; a caption
// without one stays unmarked. The letters given are added to `taken` (lower case).
QStringList WithMnemonics(const QStringList& captions, QString& taken);

}  // namespace quillmere
