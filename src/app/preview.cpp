/*
 * Builds and shows the picture beside the file list. LoadPreviewImage uses TImageIO to read either
 * the file's EXIF thumbnail or the whole picture scaled toward the box, and ToQImage copies the
 * decoded bitmap into a QImage. TPreview paints whatever SetImage last gave it. Every failure ends
 * in a null image, for which TPreview draws only its frame.
 */
#include "app/preview.h"

#include <QPainter>
#include <cstring>
#include <exception>

#include "imageio/file_formats.h"
#include "imageio/image_io.h"
#include "imaging/bitmap.h"

namespace quillmere {

QImage ToQImage(TIEBitmap& bitmap) {
  if (bitmap.IsEmpty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) return {};
  TIEBitmap rgb;
  // Works on a converted copy, so the caller's bitmap keeps its own pixel format; if conversion
  // does not reach 24-bit RGB the result is null.
  rgb.Assign(&bitmap);
  if (rgb.PixelFormat() != ie24RGB) rgb.ConvertToPixelFormat(ie24RGB);
  if (rgb.PixelFormat() != ie24RGB) return {};
  const int32_t w = rgb.Width();
  const int32_t h = rgb.Height();
  TIEBitmap* alpha = bitmap.GetAlphaChannelOpt();
  // The alpha channel is used only when it is 8-bit grey and matches the picture's size; otherwise
  // every pixel gets alpha 255.
  const bool hasAlpha =
      alpha && alpha->Width() == w && alpha->Height() == h && alpha->PixelFormat() == ie8g;
  QImage image(w, h, hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  if (image.isNull()) return {};
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = rgb.ScanLine(y);
    const uint8_t* a = hasAlpha ? alpha->ScanLine(y) : nullptr;
    auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int32_t x = 0; x < w; ++x) {
      // Pixels are stored blue, green, red.
      dst[x] = qRgba(src[3 * x + 2], src[3 * x + 1], src[3 * x], a ? a[x] : 255);
    }
  }
  return image;
}

QImage LoadPreviewImage(const QString& fileName, QSize box) {
  const std::string path = fileName.toStdString();
  try {
    TIEBitmap bitmap;
    TImageIO io(&bitmap);
    // The EXIF thumbnail is decoded only on request (and only when it is small).
    io.Params.JPEG_GetExifThumbnail = true;
    const bool headerRead = io.ParamsFromFile(path);
    io.Params.JPEG_GetExifThumbnail = false;
    if (headerRead) {
      TIEBitmap* thumbnail = io.Params.EXIF_Bitmap.Get();
      if (thumbnail && !thumbnail->IsEmpty()) return ToQImage(*thumbnail);
    }
    // The box is the target size; std::max keeps an empty or negative box at one pixel.
    io.Params.SetWidth(std::max(1, box.width()));
    io.Params.SetHeight(std::max(1, box.height()));
    io.Params.JPEG_Scale = ioJPEG_AUTOCALC;
    io.Params.SetEnableAdjustOrientation(true);
    if (!io.LoadFromFileAuto(path)) return {};
    return ToQImage(bitmap);
  } catch (const std::exception&) {
    // What the preview shows for a file it cannot read is nothing at all.
    return {};
  }
}

TPreview::TPreview(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TPreview::SetImage(QImage image) {
  fImage = std::move(image);
  update();
}

void TPreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().base());
  painter.setPen(palette().mid().color());
  // Shrinking by one pixel keeps the right and bottom lines of the frame inside the widget.
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  if (fImage.isNull()) return;
  const QRect area = rect().adjusted(2, 2, -2, -2);
  // Example: a 400x300 picture in a 196x196 area becomes 196x147 and is placed 24 pixels below the
  // area's top.
  QSize size = fImage.size().scaled(area.size(), Qt::KeepAspectRatio);
  if (size.isEmpty()) return;
  const QRect target(area.x() + (area.width() - size.width()) / 2,
                     area.y() + (area.height() - size.height()) / 2, size.width(), size.height());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, fImage);
}

}  // namespace quillmere
