/*
 * Builds a settings dialog from kPages, with a single-selection list of page names on the left and
 * a stack of option pages on the right. Both are filled in table order, so a list entry's index is
 * also its page's index, and choosing an entry switches the stack to that index. Each show started
 * by the program copies every relevant JobSettings field into its control. Only accept copies the
 * controls back, so Cancel or closing the window leaves the job as it was.
 */
#include "dialogs/form_advanced.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <array>

#include "dialogs/dialog_support.h"
#include "job/job_tables.h"
#include "job/metadata_policy.h"

namespace quillmere {

using dialogs_detail::DecimalValue;
using dialogs_detail::NewItemCombo;
using dialogs_detail::SelectEntry;
using dialogs_detail::WholeValue;

namespace {

// The size handed to FitAndCentre each time the program shows the dialog.
constexpr QSize kDesignSize(481, 335);

// The format list, the pages and the extensions that open them, all in the same order.
struct TFormatPage {
  // Text of the format-list entry; it is also appended to "TabSheet" to name the page widget, and
  // TranslateEntries passes it to the translator.
  const char* Entry;
  // StartPageOf matches this exactly and case-sensitively; an empty extension is never matched, so
  // those rows are reached only through the list.
  const char* Extension;
  // Object name of the page's group box.
  const char* GroupName;
  // Title of the page's group box.
  const char* GroupCaption;
};

// Row n becomes list entry n and stack page n. The constructor addresses rows 0 to 12 by number
// and StartPageOf returns row numbers, so inserting or moving a row means renumbering those uses
// too.
constexpr std::array<TFormatPage, 13> kPages = {{
    {"JPG", "jpg", "GroupBoxJpg", "JPG settings"},
    {"BMP", "bmp", "GroupBoxBmp", "BMP settings"},
    {"JPEG2000", "jp2", "GroupBoxJp2", "JP2 settings"},
    {"PCX", "pcx", "GroupBoxPcx", "PCX settings"},
    {"TIFF", "tif", "GroupBoxTiff", "TIFF settings"},
    {"PNG", "png", "GroupBoxPng", "PNG settings"},
    {"TGA", "tga", "GroupBoxTga", "TGA settings"},
    {"WEBP", "webp", "GroupBoxWebp", "WEBP settings"},
    {"AVIF", "avif", "GroupBoxAvif", "AVIF settings"},
    {"HEIC", "heic", "GroupBoxHeic", "HEIC settings"},
    {"JPEG XL", "jxl", "GroupBoxJxl", "JPEG XL settings"},
    // An input format: no output extension opens it.
    {"Camera RAW", "", "GroupBoxRaw", "Camera RAW settings"},
    {"Colour", "", "GroupBoxColour", "Colour and metadata"},
}};

// The parent widget takes ownership through Qt's parent-child tree, so nothing here is deleted by
// hand.
QCheckBox* NewCheck(const char* name, const char* caption, QWidget* parent) {
  auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
  box->setObjectName(QLatin1String(name));
  return box;
}

// Setting the buddy links the label to the control it names, so a mnemonic in the caption moves
// focus to that control.
QLabel* NewLabel(const char* name, const char* caption, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(caption), parent);
  label->setObjectName(QLatin1String(name));
  label->setBuddy(buddy);
  return label;
}

// One option page: its group box holds a grid of captioned controls and check boxes.
struct TPageBuilder {
  // Parent of every control added to this page; each Add call places its control in this box's
  // grid.
  QGroupBox* Group;
  QGridLayout* Grid;
  // Next free grid row; each Add call uses it and then moves it down by one.
  int Row = 0;

  // Names the sheet "TabSheet" plus the entry text, e.g. "TabSheetJPG" or "TabSheetJPEG XL" with
  // its space. The sheet is appended to the stack, so its index is the number of pages built
  // before it.
  TPageBuilder(QStackedWidget* pages, const TFormatPage& page) {
    auto* sheet = new QWidget(pages);
    sheet->setObjectName(QStringLiteral("TabSheet") + QString::fromUtf8(page.Entry));
    Group = new QGroupBox(QString::fromUtf8(page.GroupCaption), sheet);
    Group->setObjectName(QLatin1String(page.GroupName));
    Grid = new QGridLayout(Group);
    // Column 2 holds nothing but takes all spare width, so labels and controls keep their natural
    // widths at the left.
    Grid->setColumnStretch(2, 1);
    auto* sheetLayout = new QVBoxLayout(sheet);
    // No margins, so the group box fills the whole sheet.
    sheetLayout->setContentsMargins(0, 0, 0, 0);
    sheetLayout->addWidget(Group);
    pages->addWidget(sheet);
  }

  // The label goes in column 0 and the control in column 1, on the same row.
  void AddCaptioned(const char* labelName, const char* caption, QWidget* control) {
    Grid->addWidget(NewLabel(labelName, caption, control, Group), Row, 0);
    Grid->addWidget(control, Row, 1);
    ++Row;
  }

  void AddCheck(QCheckBox* box) {
    // Spans all three columns so long captions are not squeezed into the label column.
    Grid->addWidget(box, Row, 0, 1, 3);
    ++Row;
  }

  // Stretches the empty row below the last control so the rows stay packed at the top; call it
  // once, after the last Add.
  void Finish() { Grid->setRowStretch(Row, 1); }
};

// The range is inclusive and the minimum defaults to 0; QSpinBox clamps any loaded value into it.
QSpinBox* NewWholeSpin(const char* name, int maximum, QWidget* parent, int minimum = 0) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(QLatin1String(name));
  spin->setRange(minimum, maximum);
  return spin;
}

}  // namespace

// Only builds widgets; no job value is read until the dialog is shown, so the caller may still
// change the job before exec.
TFormAdvanced::TFormAdvanced(JobSettings& job, QWidget* parent) : QDialog(parent), fJob(job) {
  setObjectName(QStringLiteral("FormAdvanced"));
  setWindowTitle(QStringLiteral("Advanced Settings"));

  fFormatList = new QTreeWidget(this);
  fFormatList->setObjectName(QStringLiteral("TreeView1"));
  fFormatList->setHeaderHidden(true);
  fFormatList->setRootIsDecorated(false);
  fFormatList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fFormatList->setSelectionMode(QAbstractItemView::SingleSelection);
  fFormatList->setSelectionBehavior(QAbstractItemView::SelectRows);
  // The fixed width keeps the list from growing with the page widths; spare width goes to the
  // pages.
  fFormatList->setFixedWidth(120);
  // One top-level entry per table row, in table order, which keeps entry index equal to page
  // index.
  for (const TFormatPage& page : kPages)
    fFormatList->addTopLevelItem(new QTreeWidgetItem({QString::fromUtf8(page.Entry)}));

  fPages = new QStackedWidget(this);
  fPages->setObjectName(QStringLiteral("PageControl1"));

  // Pages must be built in table order, because each TPageBuilder appends its sheet to fPages; the
  // nth page built must use kPages[n].
  TPageBuilder jpg(fPages, kPages[0]);
  fJpgColorSpace = NewItemCombo("ComboBoxJpgCS", kJpegColorSpaceItems, jpg.Group);
  jpg.AddCaptioned("LabelJpgCS", "Color Space", fJpgColorSpace);
  fJpgSmooth = NewWholeSpin("SpinEditJpgSm", 100, jpg.Group);
  jpg.AddCaptioned("LabelJpgSm", "Smooth", fJpgSmooth);
  fJpgAdjustOrientation = NewCheck("CheckBoxJpgEAO", "Enable Adjust Orientation", jpg.Group);
  jpg.AddCheck(fJpgAdjustOrientation);
  fJpgFast = NewCheck("CheckBoxJpgFast", "Fast reading of JPEG inputs (changes pixels)", jpg.Group);
  jpg.AddCheck(fJpgFast);
  fJpgHuffman = NewCheck("CheckBoxJpgHuf", "Optimal Huffman table", jpg.Group);
  jpg.AddCheck(fJpgHuffman);
  fJpgProgressive = NewCheck("CheckBoxJpgProgr", "Progressive JPEG", jpg.Group);
  jpg.AddCheck(fJpgProgressive);
  jpg.Finish();

  TPageBuilder bmp(fPages, kPages[1]);
  fBmpCompressed = NewCheck("CheckBoxBmpCompr", "Compressed BMP", bmp.Group);
  bmp.AddCheck(fBmpCompressed);
  bmp.Finish();

  TPageBuilder jp2(fPages, kPages[2]);
  fJp2ColorSpace = NewItemCombo("ComboBoxJp2CS", kJp2ColorSpaceItems, jp2.Group);
  jp2.AddCaptioned("LabelJp2CS", "Color Space", fJp2ColorSpace);
  fJp2Rate = new QDoubleSpinBox(jp2.Group);
  fJp2Rate->setObjectName(QStringLiteral("SpinEditJp2Rate"));
  fJp2Rate->setDecimals(2);
  // Two decimals within 0.0 to 1.0, so a stored 0.125 is shown and stored back rounded to two
  // places; the 0.1 step is set in LoadControls.
  fJp2Rate->setRange(0.0, 1.0);
  jp2.AddCaptioned("LabelJp2Rate", "Compression Rate", fJp2Rate);
  jp2.Finish();

  TPageBuilder pcx(fPages, kPages[3]);
  fPcxCompressed = NewCheck("CheckBoxPcxCompr", "Compressed PCX", pcx.Group);
  pcx.AddCheck(fPcxCompressed);
  pcx.Finish();

  TPageBuilder tiff(fPages, kPages[4]);
  fTiffCompression = NewItemCombo("ComboBoxTiffCompr", kTiffCompressionItems, tiff.Group);
  tiff.AddCaptioned("LabelTiffCompr", "Compression", fTiffCompression);
  tiff.Finish();

  TPageBuilder png(fPages, kPages[5]);
  // PNG compression runs 0 to 9; values outside are clamped on load.
  fPngCompression = NewWholeSpin("SpinEditPngCompr", 9, png.Group);
  png.AddCaptioned("LabelPngCompr", "Compression", fPngCompression);
  fPngFilter = NewItemCombo("ComboBoxPngFilter", kPngFilterItems, png.Group);
  png.AddCaptioned("LabelPngFilter", "Filter", fPngFilter);
  fPngColors = NewItemCombo("ComboBoxPngColors", kPngColorsItems, png.Group);
  png.AddCaptioned("LabelPngColors", "Colors", fPngColors);
  fPngInterlaced = NewCheck("CheckBoxPngInter", "Interlaced PNG", png.Group);
  png.AddCheck(fPngInterlaced);
  png.Finish();

  TPageBuilder tga(fPages, kPages[6]);
  fTgaCompressed = NewCheck("CheckBoxTgaCompr", "Compressed TGA", tga.Group);
  tga.AddCheck(fTgaCompressed);
  tga.Finish();

  TPageBuilder webp(fPages, kPages[7]);
  fWebpQuality = NewWholeSpin("SpinEditWebpQual", 100, webp.Group);
  // 0 is no quality of its own: the JPEG quality (or the size search) decides.
  fWebpQuality->setSpecialValueText(QStringLiteral("Same as JPEG"));
  webp.AddCaptioned("LabelWebpQual", "Quality", fWebpQuality);
  // Effort runs 0 to 6, matching the caption.
  fWebpEffort = NewWholeSpin("SpinEditWebpEffort", 6, webp.Group);
  webp.AddCaptioned("LabelWebpEffort", "Effort (0 fast - 6 small)", fWebpEffort);
  fWebpLossless = NewCheck("CheckBoxWebpLossless", "Lossless WebP", webp.Group);
  webp.AddCheck(fWebpLossless);
  webp.Finish();

  TPageBuilder avif(fPages, kPages[8]);
  fAvifQuality = NewWholeSpin("SpinEditAvifQual", 100, avif.Group);
  avif.AddCaptioned("LabelAvifQual", "Quality", fAvifQuality);
  fAvifDepth = NewItemCombo("ComboBoxAvifDepth", kHeifDepthItems, avif.Group);
  avif.AddCaptioned("LabelAvifDepth", "Bit depth", fAvifDepth);
  fAvifChroma = NewItemCombo("ComboBoxAvifChroma", kHeifChromaItems, avif.Group);
  avif.AddCaptioned("LabelAvifChroma", "Chroma", fAvifChroma);
  fAvifSpeed = NewWholeSpin("SpinEditAvifSpeed", 9, avif.Group);
  avif.AddCaptioned("LabelAvifSpeed", "Speed (0 = best)", fAvifSpeed);
  fAvifLossless = NewCheck("CheckBoxAvifLossless", "Lossless", avif.Group);
  avif.AddCheck(fAvifLossless);
  avif.Finish();

  TPageBuilder heic(fPages, kPages[9]);
  fHeicQuality = NewWholeSpin("SpinEditHeicQual", 100, heic.Group);
  heic.AddCaptioned("LabelHeicQual", "Quality", fHeicQuality);
  fHeicDepth = NewItemCombo("ComboBoxHeicDepth", kHeifDepthItems, heic.Group);
  heic.AddCaptioned("LabelHeicDepth", "Bit depth", fHeicDepth);
  fHeicChroma = NewItemCombo("ComboBoxHeicChroma", kHeifChromaItems, heic.Group);
  heic.AddCaptioned("LabelHeicChroma", "Chroma", fHeicChroma);
  fHeicSpeed = NewItemCombo("ComboBoxHeicSpeed", kHeicSpeedItems, heic.Group);
  heic.AddCaptioned("LabelHeicSpeed", "Speed", fHeicSpeed);
  fHeicLossless = NewCheck("CheckBoxHeicLossless", "Lossless", heic.Group);
  heic.AddCheck(fHeicLossless);
  heic.Finish();

  TPageBuilder jxl(fPages, kPages[10]);
  // JPEG XL quality and effort start at 1, so a stored 0 is shown as 1, and accept then stores 1.
  fJxlQuality = NewWholeSpin("SpinEditJxlQual", 100, jxl.Group, 1);
  jxl.AddCaptioned("LabelJxlQual", "Quality", fJxlQuality);
  fJxlEffort = NewWholeSpin("SpinEditJxlEffort", 9, jxl.Group, 1);
  jxl.AddCaptioned("LabelJxlEffort", "Effort (1 = fastest)", fJxlEffort);
  fJxlLossless = NewCheck("CheckBoxJxlLossless", "Lossless", jxl.Group);
  jxl.AddCheck(fJxlLossless);
  fJxlRecompress =
      NewCheck("CheckBoxJxlRecompress", "Recompress unresized JPEG losslessly", jxl.Group);
  jxl.AddCheck(fJxlRecompress);
  jxl.Finish();

  TPageBuilder raw(fPages, kPages[11]);
  fRawHalfSize = NewCheck("CheckBoxRawHalfSize", "Half-size decoding (faster)", raw.Group);
  raw.AddCheck(fRawHalfSize);
  fRawPreview = NewCheck("CheckBoxRawPreview", "Use the embedded preview", raw.Group);
  raw.AddCheck(fRawPreview);
  raw.Finish();

  TPageBuilder colour(fPages, kPages[12]);
  fToSRGB = NewCheck("CheckBoxToSRGB", "Convert to sRGB", colour.Group);
  colour.AddCheck(fToSRGB);
  fSharpen = NewCheck("CheckBoxSharpen", "Sharpen after reducing", colour.Group);
  colour.AddCheck(fSharpen);
  // Editable, so a list other than the three presets can be typed; StoreControls keeps the text
  // only if ParseMetadataKeep reads it.
  fKeepMeta = new QComboBox(colour.Group);
  fKeepMeta->setObjectName(QStringLiteral("ComboBoxKeepMeta"));
  fKeepMeta->setEditable(true);
  fKeepMeta->addItems({QStringLiteral("all"), QStringLiteral("safe"), QStringLiteral("none")});
  colour.AddCaptioned("LabelKeepMeta", "Metadata kept", fKeepMeta);
  colour.Finish();

  // indexOfTopLevelItem gives -1 for anything that is not a top-level entry, including a null item
  // when the current entry is cleared; the stack then stays on its page.
  connect(fFormatList, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
    const int page = fFormatList->indexOfTopLevelItem(item);
    if (page >= 0) fPages->setCurrentIndex(page);
  });

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("ButtonOK"));
  ok->setDefault(true);
  // accept is virtual, so this reaches TFormAdvanced::accept, which stores the controls before
  // closing.
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("ButtonCancel"));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* body = new QHBoxLayout;
  body->addWidget(fFormatList);
  body->addWidget(fPages, 1);
  // Placed beside the buttons rather than on a page, so it is visible whichever page is showing.
  fUseAllCores = NewCheck("CheckBoxUseAllCores", "Use all processor cores", this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(fUseAllCores);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body, 1);
  layout->addLayout(buttons);

  // setCurrentItem fires currentItemChanged, which switches the stack; an unknown or empty
  // extension opens page 0.
  SelectPage(StartPageOf(fJob.Extension));
}

// Linear search over the table. For example, "heic" returns 9, while "JPG" and "tiff" return 0
// because the match is exact. An empty extension is rejected first, so it cannot match the empty
// extensions of rows 11 and 12.
int TFormAdvanced::StartPageOf(std::string_view extension) {
  for (int page = 0; page < static_cast<int>(kPages.size()); ++page)
    if (!extension.empty() && extension == kPages[static_cast<size_t>(page)].Extension) return page;
  return 0;
}

void TFormAdvanced::SelectPage(int page) {
  // topLevelItem gives null for an index outside the list, so such a page number changes nothing.
  if (QTreeWidgetItem* item = fFormatList->topLevelItem(page)) fFormatList->setCurrentItem(item);
}

// Reads the stack, which follows the list selection.
int TFormAdvanced::CurrentPage() const {
  return fPages->currentIndex();
}

// Translates the table's English entry text, not the text now shown, so calling this again with
// another translator does not translate an earlier translation.
void TFormAdvanced::TranslateEntries(const std::function<QString(const QString&)>& translate) {
  for (size_t page = 0; page < kPages.size(); ++page)
    if (QTreeWidgetItem* item = fFormatList->topLevelItem(static_cast<int>(page)))
      item->setText(0, translate(QString::fromUtf8(kPages[page].Entry)));
}

void TFormAdvanced::showEvent(QShowEvent* event) {
  // Only shows started by the program reload the controls; spontaneous shows from the window
  // system, such as restoring after minimising, keep the user's unsaved edits.
  if (!event->spontaneous()) {
    LoadControls();
    dialogs_detail::FitAndCentre(this, kDesignSize);
  }
  // The base handler still runs for every show, spontaneous or not.
  QDialog::showEvent(event);
}

// Stores first, because QDialog::accept hides the dialog and sets the Accepted result.
void TFormAdvanced::accept() {
  StoreControls();
  QDialog::accept();
}

// Overwrites every control from the job, whichever page is showing; combo settings are passed to
// SelectEntry as stored indexes.
void TFormAdvanced::LoadControls() {
  SelectEntry(fJpgColorSpace, fJob.JPG_CS);
  fJpgSmooth->setValue(fJob.JPG_Sm);
  fJpgAdjustOrientation->setChecked(fJob.JPG_EAO);
  fJpgFast->setChecked(fJob.JPG_Fast);
  fJpgHuffman->setChecked(fJob.JPG_Huf);
  fJpgProgressive->setChecked(fJob.JPG_Progr);

  fBmpCompressed->setChecked(fJob.BMP_Compr);

  SelectEntry(fJp2ColorSpace, fJob.JP2_CS);
  // The arrow keys and wheel move the rate by 0.1, e.g. 0.50 to 0.60.
  fJp2Rate->setSingleStep(0.1);
  fJp2Rate->setValue(fJob.JP2_Rate);

  fPcxCompressed->setChecked(fJob.PCX_Compr);

  SelectEntry(fTiffCompression, fJob.TIFF_Compr);

  fPngCompression->setValue(fJob.PNG_Compr);
  fPngInterlaced->setChecked(fJob.PNG_Inter);
  SelectEntry(fPngFilter, fJob.PNG_Filter);
  // PNG colours are stored as entry text, not as an index. findText compares case-insensitively
  // (MatchFixedString) and gives -1 when the text is not listed; that -1 is what SelectEntry
  // receives.
  SelectEntry(fPngColors,
              fPngColors->findText(QString::fromStdString(fJob.PNG_Colors), Qt::MatchFixedString));

  fTgaCompressed->setChecked(fJob.TGA_Compr);

  fWebpQuality->setValue(fJob.WEBP_Qual);
  fWebpEffort->setValue(fJob.WEBP_Effort);
  fWebpLossless->setChecked(fJob.WEBP_Lossless);

  fAvifQuality->setValue(fJob.AVIF_Qual);
  SelectEntry(fAvifDepth, fJob.AVIF_Depth);
  SelectEntry(fAvifChroma, fJob.AVIF_Chroma);
  fAvifSpeed->setValue(fJob.AVIF_Speed);
  fAvifLossless->setChecked(fJob.AVIF_Lossless);

  fHeicQuality->setValue(fJob.HEIC_Qual);
  SelectEntry(fHeicDepth, fJob.HEIC_Depth);
  SelectEntry(fHeicChroma, fJob.HEIC_Chroma);
  SelectEntry(fHeicSpeed, fJob.HEIC_Speed);
  fHeicLossless->setChecked(fJob.HEIC_Lossless);

  fJxlQuality->setValue(fJob.JXL_Qual);
  fJxlEffort->setValue(fJob.JXL_Effort);
  fJxlLossless->setChecked(fJob.JXL_Lossless);
  fJxlRecompress->setChecked(fJob.JXL_Recompress);

  fRawHalfSize->setChecked(fJob.RAW_HalfSize);
  fRawPreview->setChecked(fJob.RAW_Preview);
  fUseAllCores->setChecked(fJob.UseAllCores);
  fToSRGB->setChecked(fJob.ToSRGB);
  fSharpen->setChecked(fJob.Sharpen);
  // On an editable combo this sets the edit text, so a stored list that matches no preset is still
  // shown as stored.
  fKeepMeta->setCurrentText(QString::fromStdString(fJob.KeepMeta));
}

// Writes back every control on every page, so changes made on pages the user left are kept too.
// Combo settings are stored as indexes, except PNG colours and the metadata list, which are stored
// as text.
void TFormAdvanced::StoreControls() {
  fJob.JPG_CS = fJpgColorSpace->currentIndex();
  fJob.JPG_Sm = WholeValue(fJpgSmooth);
  fJob.JPG_EAO = fJpgAdjustOrientation->isChecked();
  fJob.JPG_Fast = fJpgFast->isChecked();
  fJob.JPG_Huf = fJpgHuffman->isChecked();
  fJob.JPG_Progr = fJpgProgressive->isChecked();

  fJob.BMP_Compr = fBmpCompressed->isChecked();
  fJob.JP2_CS = fJp2ColorSpace->currentIndex();
  // The double spin value is narrowed to the job's float field.
  fJob.JP2_Rate = static_cast<float>(DecimalValue(fJp2Rate));
  fJob.PCX_Compr = fPcxCompressed->isChecked();
  fJob.TIFF_Compr = fTiffCompression->currentIndex();

  fJob.PNG_Compr = WholeValue(fPngCompression);
  fJob.PNG_Inter = fPngInterlaced->isChecked();
  fJob.PNG_Filter = fPngFilter->currentIndex();
  // With nothing selected (index -1) an empty string is stored instead of the combo's text.
  fJob.PNG_Colors =
      fPngColors->currentIndex() >= 0 ? fPngColors->currentText().toStdString() : std::string();

  fJob.TGA_Compr = fTgaCompressed->isChecked();

  fJob.WEBP_Qual = WholeValue(fWebpQuality);
  fJob.WEBP_Effort = WholeValue(fWebpEffort);
  fJob.WEBP_Lossless = fWebpLossless->isChecked();

  fJob.AVIF_Qual = WholeValue(fAvifQuality);
  fJob.AVIF_Depth = fAvifDepth->currentIndex();
  fJob.AVIF_Chroma = fAvifChroma->currentIndex();
  fJob.AVIF_Speed = WholeValue(fAvifSpeed);
  fJob.AVIF_Lossless = fAvifLossless->isChecked();

  fJob.HEIC_Qual = WholeValue(fHeicQuality);
  fJob.HEIC_Depth = fHeicDepth->currentIndex();
  fJob.HEIC_Chroma = fHeicChroma->currentIndex();
  fJob.HEIC_Speed = fHeicSpeed->currentIndex();
  fJob.HEIC_Lossless = fHeicLossless->isChecked();

  fJob.JXL_Qual = WholeValue(fJxlQuality);
  fJob.JXL_Effort = WholeValue(fJxlEffort);
  fJob.JXL_Lossless = fJxlLossless->isChecked();
  fJob.JXL_Recompress = fJxlRecompress->isChecked();

  fJob.RAW_HalfSize = fRawHalfSize->isChecked();
  fJob.RAW_Preview = fRawPreview->isChecked();
  fJob.UseAllCores = fUseAllCores->isChecked();
  fJob.ToSRGB = fToSRGB->isChecked();
  fJob.Sharpen = fSharpen->isChecked();
  // A list that does not read leaves the setting as it was.
  if (ParseMetadataKeep(fKeepMeta->currentText().toStdString()))
    fJob.KeepMeta = fKeepMeta->currentText().trimmed().toStdString();
}

}  // namespace quillmere
