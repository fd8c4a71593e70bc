#pragma once

#include <QDialog>
#include <functional>
#include <string_view>

#include "job/job_settings.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QSpinBox;
class QStackedWidget;
class QTreeWidget;

namespace quillmere {

// "Advanced Settings": the output options of the formats that have any, and the camera raw
// input options. The caller creates it for one opening, translates it and runs it modally.
// Every control is loaded from the job each time the dialog is shown; the job changes only on
// OK, and then every page is stored, whichever page is showing.
class TFormAdvanced : public QDialog {
  Q_OBJECT

 public:
  // Opens on the page of the job's output format.
  explicit TFormAdvanced(JobSettings& job, QWidget* parent = nullptr);

  // The page of an output extension: "jpg" 0, "bmp" 1, "jp2" 2, "pcx" 3, "tif" 4, "png" 5,
  // "tga" 6, "webp" 7, "avif" 8, "heic" 9, "jxl" 10; any other extension gives page 0. Page 11
  // holds the camera raw input options.
  static int StartPageOf(std::string_view extension);
  // Selects the format-list entry `page`, which shows that page; any other value is ignored.
  void SelectPage(int page);
  int CurrentPage() const;
  // Shows the format list's entries through `translate` (the format names come back as they
  // are; the names of the other pages are translated). The list is no property of a control,
  // so the form's translation pass does not reach it.
  void TranslateEntries(const std::function<QString(const QString&)>& translate);

  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void LoadControls();
  void StoreControls();

  JobSettings& fJob;
  QTreeWidget* fFormatList = nullptr;
  QStackedWidget* fPages = nullptr;
  QComboBox* fJpgColorSpace = nullptr;
  QSpinBox* fJpgSmooth = nullptr;
  QCheckBox* fJpgAdjustOrientation = nullptr;
  QCheckBox* fJpgFast = nullptr;
  QCheckBox* fJpgHuffman = nullptr;
  QCheckBox* fJpgProgressive = nullptr;
  QCheckBox* fBmpCompressed = nullptr;
  QComboBox* fJp2ColorSpace = nullptr;
  QDoubleSpinBox* fJp2Rate = nullptr;
  QCheckBox* fPcxCompressed = nullptr;
  QComboBox* fTiffCompression = nullptr;
  QSpinBox* fPngCompression = nullptr;
  QComboBox* fPngFilter = nullptr;
  QComboBox* fPngColors = nullptr;
  QCheckBox* fPngInterlaced = nullptr;
  QCheckBox* fTgaCompressed = nullptr;
  QSpinBox* fWebpQuality = nullptr;
  QSpinBox* fWebpEffort = nullptr;
  QCheckBox* fWebpLossless = nullptr;
  QSpinBox* fAvifQuality = nullptr;
  QComboBox* fAvifDepth = nullptr;
  QComboBox* fAvifChroma = nullptr;
  QSpinBox* fAvifSpeed = nullptr;
  QCheckBox* fAvifLossless = nullptr;
  QSpinBox* fHeicQuality = nullptr;
  QComboBox* fHeicDepth = nullptr;
  QComboBox* fHeicChroma = nullptr;
  QComboBox* fHeicSpeed = nullptr;
  QCheckBox* fHeicLossless = nullptr;
  QSpinBox* fJxlQuality = nullptr;
  QSpinBox* fJxlEffort = nullptr;
  QCheckBox* fJxlLossless = nullptr;
  QCheckBox* fJxlRecompress = nullptr;
  QCheckBox* fRawHalfSize = nullptr;
  QCheckBox* fRawPreview = nullptr;
  QCheckBox* fUseAllCores = nullptr;
  QCheckBox* fToSRGB = nullptr;
  QCheckBox* fSharpen = nullptr;
  QComboBox* fKeepMeta = nullptr;
};

}  // namespace quillmere
