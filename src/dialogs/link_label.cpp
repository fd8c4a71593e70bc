/*
 * Shows a label as a link, underlined and in the palette's link colour with a pointing-hand
 * cursor. It emits clicked on a left-button release inside the label, or on Return, Enter or Space
 * while it has focus.
 */
#include "dialogs/link_label.h"

#include <QKeyEvent>
#include <QMouseEvent>

namespace quillmere {

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent) {
  setCursor(Qt::PointingHandCursor);
  // Keyboard users reach the link with Tab and follow it with Return or Space.
  setFocusPolicy(Qt::StrongFocus);
  QFont linkFont = font();
  linkFont.setUnderline(true);
  setFont(linkFont);
  QPalette linkPalette = palette();
  linkPalette.setColor(QPalette::WindowText, linkPalette.color(QPalette::Link));
  setPalette(linkPalette);
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  // Checking the release point means a press that is dragged off the label before release does not
  // follow the link.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    emit clicked();
  QLabel::mouseReleaseEvent(event);
}

void TLinkLabel::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
      event->key() == Qt::Key_Space) {
    emit clicked();
    // Returning here skips the base handler, so the key is consumed.
    return;
  }
  QLabel::keyPressEvent(event);
}

}  // namespace quillmere
