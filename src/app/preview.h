#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

namespace quillmere {

class TIEBitmap;

// A copy of a bitmap as a QImage (32-bit, alpha kept when the bitmap has a channel).
QImage ToQImage(TIEBitmap& bitmap);

// The picture shown beside the file list: the thumbnail embedded in the file's EXIF data
// when there is one, otherwise the picture itself decoded at a reduced scale that still
// fills `box`, turned upright by its EXIF orientation. A file that cannot be read gives a
// null image.
QImage LoadPreviewImage(const QString& fileName, QSize box);

// Fits its picture into its area keeping the proportions, enlarging small pictures and
// shrinking large ones.
class TPreview : public QWidget {
  Q_OBJECT

 public:
  explicit TPreview(QWidget* parent = nullptr);

  void SetImage(QImage image);
  const QImage& Image() const { return fImage; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage fImage;
};

}  // namespace quillmere
