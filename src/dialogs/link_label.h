#pragma once

#include <QLabel>

namespace quillmere {

// A label that acts as a link: drawn like one and clicked like a button. Its text stays
// plain, so translating the label's caption never meets markup.
class TLinkLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TLinkLabel(QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace quillmere
