/*
 * Builds and runs the program's main window, with three visible tabs (files, parameters, result)
 * and a help page. It binds each control to a field of fJob or fUi. Control signals write their
 * field as it changes, and ShowStep copies every field back into the controls, in an order that
 * lets the aspect link act before the sizes are set. The file list fFiles is shown through
 * TFileListModel; every change to it is followed by Refresh and UpdateCountLabel. Work beyond the
 * window, such as running the batch, dialogs and languages, leaves through std::function hooks
 * that are checked before each call. The run state is kept in fRunning and in StopBtn's enabled
 * state.
 */
#include "app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QTabWidget>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <set>

#include "app/file_list_model.h"
#include "app/overall_progress.h"
#include "app/mnemonics.h"
#include "app/job_extras_panel.h"
#include "app/presets.h"
#include "app/preview.h"
#include "app/qt_property_access.h"
#include "app/spin_edit.h"
#include "filelist/folder_scan.h"
#include "filelist/list_file.h"
#include "job/job_tables.h"

namespace quillmere {

// The file list's window hooks: events stay handled while folders are searched and rows
// appended, the path label follows the scan, and the progress bar the append.
class TGuiFileListHost : public FileListHost {
 public:
  // Holds plain pointers to the window's label and bar. The window creates it after those controls
  // and keeps it in fListHost.
  TGuiFileListHost(QLabel* pathLabel, QProgressBar* bar) : fPathLabel(pathLabel), fBar(bar) {}
  // Runs the event loop in the middle of a scan or an append. Clicks and drops can therefore
  // arrive during one, which is why fAddsRunning guards the add buttons and drops.
  void ProcessEvents() override { QCoreApplication::processEvents(); }
  void SetPathLabel(const std::string& text) override {
    fPathLabel->setText(QString::fromStdString(text));
  }
  void ShowProgress(bool visible) override {
    // The bar is reset to 0 both when shown and when hidden, so the next scan starts from an empty
    // bar.
    fBar->setValue(0);
    fBar->setVisible(visible);
  }
  void SetProgress(int percent) override { fBar->setValue(percent); }

 private:
  QLabel* fPathLabel;
  QProgressBar* fBar;
};

namespace {

// Both indices follow the order of addTab in CreateControls: 0 files, 1 parameters, 2 result, 3
// help. Reordering the tabs means changing these.
constexpr int kFilesTab = 0;
constexpr int kHelpTab = 3;

// The captions are parsed by ParsePixelPreset. "Screen Size" is caught by text in ApplyPixelPreset
// before any parsing.
const char* const kPixelPresets[] = {
    "100x75",  "120x90",   "160x120",  "200x150",   "320x240",   "400x300",   "640x480",
    "800x600", "1024x768", "1200x900", "1280x1024", "1600x1200", "2048x1536", "Screen Size"};
const char* const kPercentPresets[] = {"10%",  "25%",
                                       "33%",  "50% (Half size)",
                                       "75%",  "100%",
                                       "150%", "200% (Double size)",
                                       "250%", "300% (Triple size)",
                                       "400%", "500%"};

// Each view is converted with its length, so the views need not end in a null character.
QStringList ToQStrings(std::span<const std::string_view> items) {
  QStringList list;
  for (std::string_view item : items)
    list << QString::fromUtf8(item.data(), static_cast<qsizetype>(item.size()));
  return list;
}

QLabel* NamedLabel(const QString& text, const char* name, QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}

// Returns the same pointer so that creating and naming fit in one expression. The object names are
// what findChild looks up later, in ConnectHandlers, MnemonicButtons and SetHelpLinksShown.
template <typename T>
T* Named(T* widget, const char* name) {
  widget->setObjectName(QString::fromLatin1(name));
  return widget;
}

// The width is fixed, 80 pixels unless given, so the size rows line up.
TSpinEdit* NewSpin(int decimals, const char* name, int width = 80) {
  auto* edit = Named(new TSpinEdit(decimals), name);
  edit->setFixedWidth(width);
  return edit;
}

// A tab page that scrolls when the window is smaller than its contents, so that a small or
// highly scaled screen still reaches every control. Its size hint is the whole page, so the
// window asks for room for every text of the current language and only a screen too small
// for that makes the page scroll. A page of two columns puts them below each other when its
// area is too narrow for them side by side (scrolling one way only), while still asking for
// the room to show them side by side.
class TPageScrollArea : public QScrollArea {
 public:
  void SetColumns(QBoxLayout* columns) {
    // The viewport's events tell of resizes of the visible area, which decide between one and two
    // columns.
    fColumns = columns;
    viewport()->installEventFilter(this);
  }

  // The hint is for the two columns side by side, even while they are stacked. For example,
  // columns of 400 and 350, spacing 6 and margins 9 + 9 give a width of 774 (plus twice the frame
  // width) and a height of the taller column plus margins.
  QSize sizeHint() const override {
    if (widget() == nullptr) return QScrollArea::sizeHint();
    const QSize frame(2 * frameWidth(), 2 * frameWidth());
    // With fewer than two items it falls back to the page's own hint plus the frame.
    if (fColumns == nullptr || fColumns->count() < 2) return widget()->sizeHint() + frame;
    const QMargins m = fColumns->contentsMargins();
    const QSize a = fColumns->itemAt(0)->sizeHint();
    const QSize b = fColumns->itemAt(1)->sizeHint();
    return QSize(a.width() + b.width() + fColumns->spacing() + m.left() + m.right(),
                 std::max(a.height(), b.height()) + m.top() + m.bottom()) +
           frame;
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // Both a resize of the viewport and a layout request of the page, after new texts, can change
    // whether the columns fit side by side.
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest) Reflow();
    // New texts change the page's size: the hint above changes with it.
    if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
    return QScrollArea::eventFilter(watched, event);
  }

 private:
  // Uses the minimum widths, not the hints, so the columns stay side by side as long as both fit
  // at their minimum. For example, minimums of 300 and 280, spacing 6 and margins 9 + 9 need 604,
  // so a viewport 600 wide stacks them.
  void Reflow() {
    if (fColumns == nullptr || fColumns->count() < 2) return;
    const QMargins m = fColumns->contentsMargins();
    int need = fColumns->spacing() + m.left() + m.right();
    for (int i = 0; i < 2; ++i) need += fColumns->itemAt(i)->minimumSize().width();
    const auto direction =
        viewport()->width() >= need ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // The direction is set only when it differs, so a layout request does not redo the layout
    // every time.
    if (fColumns->direction() != direction) fColumns->setDirection(direction);
  }

  QBoxLayout* fColumns = nullptr;
};

// The scroll area takes the page's name: the language files reach the tab caption through it.
TPageScrollArea* Scrolled(QWidget* page) {
  // The page gets the area as its event filter, so the area sees the page's layout requests.
  // widgetResizable lets the page stretch to the viewport.
  auto* area = new TPageScrollArea;
  area->setObjectName(page->objectName());
  // The name moves from the page to the area, so exactly one object carries it.
  page->setObjectName(QString());
  area->setWidget(page);
  page->installEventFilter(area);
  area->setWidgetResizable(true);
  area->setFrameShape(QFrame::NoFrame);
  return area;
}

void SetVisible(const std::vector<QWidget*>& widgets, bool visible) {
  for (QWidget* w : widgets) w->setVisible(visible);
}

void SetEnabled(const std::vector<QWidget*>& widgets, bool enabled) {
  for (QWidget* w : widgets) w->setEnabled(enabled);
}

std::vector<std::string> ToStdPaths(const QStringList& paths) {
  std::vector<std::string> result;
  result.reserve(static_cast<std::size_t>(paths.size()));
  for (const QString& p : paths) result.push_back(p.toStdString());
  return result;
}

// Every occurrence of `word` in any letter case replaced by `replacement`.
QString ReplaceWord(QString text, const QString& word, const QString& replacement) {
  // An empty word returns the text unchanged.
  if (word.isEmpty()) return text;
  // Matches every occurrence in any case, not only whole words.
  return text.replace(word, replacement, Qt::CaseInsensitive);
}

}  // namespace

// The order matters. Indices 0–6 are inches, 7–12 centimetres and 13–18 millimetres; CreateMenus
// puts separators before 7 and 13, and fPrintActions is indexed the same way.
const std::vector<QString>& TQuillmere_Form1::PrintPresetCaptions() {
  static const std::vector<QString> captions = {
      "3.5x5 in",   "4x6 in",     "5x7 in",     "8x10 in",    "8x12 in",   "11x14 in", "11x17 in",
      "9x13 cm",    "10x15 cm",   "13x18 cm",   "20x25 cm",   "20x30 cm",  "28x36 cm", "89x127 mm",
      "102x152 mm", "127x178 mm", "203x254 mm", "203x305 mm", "279x356 mm"};
  return captions;
}

// The order is needed. ConnectHandlers finds controls and buttons made by CreateControls. The list
// host needs LabelPath and ProgressBar1.
TQuillmere_Form1::TQuillmere_Form1(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("Quillmere_Form1"));
  CreateControls();
  CreateMenus();
  ConnectHandlers();
  fListHost = std::make_unique<TGuiFileListHost>(LabelPath, ProgressBar1);
  // The untranslated texts are kept, so each language change translates from them and not from the
  // previous language's words.
  fFilterItems = ToQStrings(kFilterItems);
  fAspectItems = ToQStrings(kAspectItems);
  setAcceptDrops(true);
}

TQuillmere_Form1::~TQuillmere_Form1() = default;

QString TQuillmere_Form1::TranslateMessage(const QString& text) const {
  // Without a translator the text is returned unchanged.
  return fTranslate ? fTranslate(text) : text;
}

void TQuillmere_Form1::CreateControls() {
  auto* central = Named(new QWidget(this), "PanelMain");
  auto* layout = new QVBoxLayout(central);

  auto* top = new QHBoxLayout;
  ComboBoxLang = Named(new QComboBox, "ComboBoxLang");
  ComboBoxLang->setMinimumWidth(180);
  ComboBoxLang->setIconSize(QSize(18, 12));
  ButtonHelp = Named(new QPushButton(QStringLiteral("Help")), "ButtonHelp");
  top->addWidget(ComboBoxLang);
  top->addStretch(1);
  top->addWidget(ButtonHelp);
  layout->addLayout(top);

  PageControl1 = Named(new QTabWidget, "PageControl1");
  PageControl1->addTab(Scrolled(CreateFilesTab()), QStringLiteral("1 - FILES"));
  // Only the parameters page has two columns; its top layout is the QHBoxLayout made in
  // CreateParametersTab.
  TPageScrollArea* parameters = Scrolled(CreateParametersTab());
  if (auto* columns = qobject_cast<QBoxLayout*>(parameters->widget()->layout()))
    parameters->SetColumns(columns);
  PageControl1->addTab(parameters, QStringLiteral("2 - PARAMETERS"));
  PageControl1->addTab(Scrolled(CreateResultTab()), QStringLiteral("3 - RESULT"));
  PageControl1->addTab(Scrolled(CreateHelpTab()), QStringLiteral("Help"));
  // The help page is reached through the "Help" button only.
  PageControl1->setTabVisible(kHelpTab, false);
  // The tab bar draws its current tab even when that tab is hidden, which left the help
  // tab's caption as a ghost above the first tab: while the help page is shown its caption
  // is kept aside.
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
    // The caption is stored on entering help and put back on leaving. The isEmpty checks stop a
    // second entry from storing the empty caption over the real one.
    if (index == kHelpTab && !PageControl1->tabText(kHelpTab).isEmpty()) {
      fHelpTabCaption = PageControl1->tabText(kHelpTab);
      PageControl1->setTabText(kHelpTab, QString());
    } else if (index != kHelpTab && PageControl1->tabText(kHelpTab).isEmpty()) {
      PageControl1->setTabText(kHelpTab, fHelpTabCaption);
    }
  });
  layout->addWidget(PageControl1, 1);

  auto* bottom = new QHBoxLayout;
  ProgressBar1 = Named(new QProgressBar, "ProgressBar1");
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setVisible(false);
  ProgressBarAll = Named(new TOverallProgress, "ProgressBarAll");
  // The overall bar translates its own texts through the window's translator.
  ProgressBarAll->SetTranslator([this](const QString& text) { return TranslateMessage(text); });
  ProgressBarAll->setVisible(false);
  StartBtn = Named(new QPushButton(QStringLiteral("4 - START")), "StartBtn");
  // START is the default button; the other push buttons turn autoDefault off, so Enter falls to
  // keyPressEvent unless a button has the focus.
  StartBtn->setDefault(true);
  StartBtn->setAutoDefault(true);
  StartBtn->setMinimumWidth(140);
  StopBtn = Named(new QPushButton(QStringLiteral("STOP")), "StopBtn");
  StopBtn->setEnabled(false);
  ExitBtn = Named(new QPushButton(QStringLiteral("Close")), "ExitBtn");
  Button1 = Named(new QPushButton(QStringLiteral("LNG")), "Button1");
  Button1->setVisible(false);
  // The button stays hidden; translators reach it with a key combination.
  auto* writeTemplate = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+F12")), this);
  connect(writeTemplate, &QShortcut::activated, Button1, &QPushButton::click);
  bottom->addWidget(ProgressBar1, 1);
  bottom->addWidget(ProgressBarAll, 1);
  bottom->addStretch(0);
  bottom->addWidget(Button1);
  bottom->addWidget(StartBtn);
  bottom->addWidget(StopBtn);
  bottom->addWidget(ExitBtn);
  layout->addLayout(bottom);

  setCentralWidget(central);
  QFont font(QStringLiteral("Tahoma"));
  // Tahoma at the application's point size. Where the family is missing, Qt's font matching picks
  // a substitute.
  font.setPointSizeF(QApplication::font().pointSizeF());
  setFont(font);
}

QWidget* TQuillmere_Form1::CreateFilesTab() {
  auto* tab = Named(new QWidget, "TabList");
  auto* grid = new QGridLayout(tab);

  auto* heading = new QHBoxLayout;
  heading->addWidget(NamedLabel(QStringLiteral("List of files."), "LabelList"));
  LabelFiles = NamedLabel(QStringLiteral("Files: 0"), "LabelFiles");
  heading->addWidget(LabelFiles);
  heading->addStretch(1);
  grid->addLayout(heading, 0, 0);

  ListView1 = Named(new QTableView, "ListView1");
  // The model reads fFiles directly, so every change to fFiles must be followed by
  // fModel->Refresh.
  fModel = new TFileListModel(fFiles, this);
  ListView1->setModel(fModel);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setSelectionMode(QAbstractItemView::ExtendedSelection);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setShowGrid(true);
  ListView1->setWordWrap(false);
  // Tab moves on to the next control instead of from cell to cell.
  ListView1->setTabKeyNavigation(false);
  // A long name keeps its start and its extension.
  ListView1->setTextElideMode(Qt::ElideMiddle);
  ListView1->verticalHeader()->setVisible(false);
  // Rows are 6 pixels taller than the font.
  ListView1->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  ListView1->horizontalHeader()->setStretchLastSection(true);
  ListView1->horizontalHeader()->setSectionsClickable(true);
  ListView1->horizontalHeader()->setSortIndicatorShown(false);
  // 196 is also the least width FitFileNameColumn gives the name column.
  ListView1->setColumnWidth(0, 196);
  // Sizing the column to its contents looks at up to 500 rows.
  ListView1->horizontalHeader()->setResizeContentsPrecision(500);
  grid->addWidget(ListView1, 1, 0);

  LabelPath = NamedLabel(QString(), "LabelPath");
  LabelPath->setTextInteractionFlags(Qt::NoTextInteraction);
  LabelPath->setMinimumWidth(100);
  // The Ignored horizontal policy keeps a long path from widening the window.
  LabelPath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  grid->addWidget(LabelPath, 2, 0);

  auto* side = new QVBoxLayout;
  ImagePreview = Named(new TPreview, "ImagePreview");
  ImagePreview->setFixedSize(220, 165);
  side->addWidget(ImagePreview);
  side->addSpacing(8);
  // These object names are looked up by ConnectHandlers and MnemonicButtons.
  const std::pair<const char*, const char*> buttons[] = {
      {"Add Files ...", "AddBtn"},      {"Add Folder ...", "AddFolderBtn"},
      {"Remove", "RemoveBtn"},          {"Clear All", "ClearBtn"},
      {"Load List ...", "LoadListBtn"}, {"Save List ...", "SaveListBtn"}};
  for (const auto& [caption, name] : buttons) {
    auto* button = Named(new QPushButton(QString::fromLatin1(caption)), name);
    button->setAutoDefault(false);
    side->addWidget(button);
  }
  side->addStretch(1);
  grid->addLayout(side, 0, 1, 3, 1);
  grid->setColumnStretch(0, 1);
  return tab;
}

QWidget* TQuillmere_Form1::CreateParametersTab() {
  auto* tab = Named(new QWidget, "TabActions");
  auto* columns = new QHBoxLayout(tab);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  // Equal stretch gives both columns the same share of spare width.
  columns->addLayout(left, 1);
  columns->addLayout(right, 1);

  // New size.
  auto* sizeGroup = Named(new QGroupBox(QStringLiteral("New Size")), "GroupBoxSize");
  auto* sizeLayout = new QGridLayout(sizeGroup);
  PixelsRadioBtn = Named(new QRadioButton(QStringLiteral("Pixels")), "PixelsRadioBtn");
  PercentRadioBtn = Named(new QRadioButton(QStringLiteral("Percents (%)")), "PercentRadioBtn");
  ActualRadioBtn =
      Named(new QRadioButton(QStringLiteral("Actual/Print Size in")), "ActualRadioBtn");
  PixelsRadioBtn->setChecked(true);
  auto* radios = new QHBoxLayout;
  radios->addWidget(PixelsRadioBtn);
  radios->addWidget(PercentRadioBtn);
  radios->addWidget(ActualRadioBtn);
  radios->addStretch(1);
  sizeLayout->addLayout(radios, 0, 0, 1, 8);

  // Builds one size row whose object names carry the suffix ("", "Per", "Act"). It fills `members`
  // so that SizeModeRule can show or hide the whole row at once.
  auto addRow = [&](int row, TSpinEdit*& width, TSpinEdit*& height, QPushButton*& presets,
                    const char* suffix, int decimals, std::vector<QWidget*>& members) {
    const QByteArray s(suffix);
    width = NewSpin(decimals, ("WidthEdit" + s).constData());
    height = NewSpin(decimals, ("HeightEdit" + s).constData());
    presets = Named(new QPushButton(QStringLiteral("<<")), ("ButtonV" + s).constData());
    presets->setFixedWidth(32);
    presets->setAutoDefault(false);
    QLabel* w = NamedLabel(QStringLiteral("Width:"), ("LabelWidth" + s).constData());
    QLabel* x = NamedLabel(QStringLiteral("X"), ("LabelX" + s).constData());
    QLabel* h = NamedLabel(QStringLiteral("Height:"), ("LabelHeight" + s).constData());
    sizeLayout->addWidget(w, row, 0);
    sizeLayout->addWidget(width, row, 1);
    sizeLayout->addWidget(x, row, 2, Qt::AlignCenter);
    sizeLayout->addWidget(h, row, 3);
    sizeLayout->addWidget(height, row, 4);
    sizeLayout->addWidget(presets, row, 5);
    members = {w, width, x, h, height, presets};
  };
  // The pixel and percent rows take whole numbers; the print row takes two decimals.
  addRow(1, WidthEdit, HeightEdit, ButtonV, "", 0, fPixelRow);
  LabelMega = NamedLabel(QStringLiteral("MegaPixels:"), "LabelMega");
  // The starting text is replaced by UpdateMegaPixels once the sizes are shown.
  LabelMega0 = NamedLabel(QStringLiteral("0.48"), "LabelMega0");
  sizeLayout->addWidget(LabelMega, 1, 6);
  sizeLayout->addWidget(LabelMega0, 1, 7);
  // The megapixel labels join the pixel row, so they show only in pixel mode.
  fPixelRow.push_back(LabelMega);
  fPixelRow.push_back(LabelMega0);
  addRow(2, WidthEditPer, HeightEditPer, ButtonVPer, "Per", 0, fPercentRow);
  addRow(3, WidthEditAct, HeightEditAct, ButtonVAct, "Act", 2, fPrintRow);
  QLabel* units = NamedLabel(QStringLiteral("Units:"), "LabelUnits");
  UnitsCombo = Named(new QComboBox, "UnitsCombo");
  UnitsCombo->addItems(ToQStrings(kUnitItems));
  QLabel* res = NamedLabel(QStringLiteral("Resolution (dpi):"), "LabelRes");
  ResCombo = Named(new QComboBox, "ResCombo");
  // Editable without inserting: typed dpi values are read as text by OnResComboChanged and never
  // join the list.
  ResCombo->setEditable(true);
  ResCombo->addItems(ToQStrings(kResolutionItems));
  ResCombo->setInsertPolicy(QComboBox::NoInsert);
  auto* printExtra = new QHBoxLayout;
  printExtra->addWidget(units);
  printExtra->addWidget(UnitsCombo);
  printExtra->addSpacing(12);
  printExtra->addWidget(res);
  printExtra->addWidget(ResCombo);
  printExtra->addStretch(1);
  sizeLayout->addLayout(printExtra, 4, 0, 1, 8);
  fPrintRow.insert(fPrintRow.end(), {units, UnitsCombo, res, ResCombo});
  sizeLayout->setColumnStretch(8, 1);

  LabelAspectRat = NamedLabel(QStringLiteral("Aspect Ratio"), "LabelAspectRat");
  UseCombo = Named(new QComboBox, "UseCombo");
  UseCombo->addItems(ToQStrings(kUseItems));
  auto* useRow = new QHBoxLayout;
  useRow->addWidget(LabelAspectRat);
  useRow->addWidget(UseCombo);
  useRow->addStretch(1);
  sizeLayout->addLayout(useRow, 5, 0, 1, 8);
  DetectBox = Named(new QCheckBox(QStringLiteral("Detect Landscape/Portrait")), "DetectBox");
  sizeLayout->addWidget(DetectBox, 6, 0, 1, 8);
  left->addWidget(sizeGroup);

  ShowAdvBox =
      Named(new QCheckBox(QStringLiteral("Show \"Advanced Parameters\" panel")), "ShowAdvBox");
  left->addWidget(ShowAdvBox);

  GroupBoxAdv = Named(new QGroupBox(QStringLiteral("Advanced Parameters")), "GroupBoxAdv");
  auto* adv = new QGridLayout(GroupBoxAdv);
  BoxSmall = Named(
      new QCheckBox(QStringLiteral("Do not resize when original size is less than the new one")),
      "BoxSmall");
  BoxExif = Named(
      new QCheckBox(QStringLiteral("Remove EXIF (and all metadata) information from pictures")),
      "BoxExif");
  FilterCombo = Named(new QComboBox, "FilterCombo");
  FilterCombo->addItems(ToQStrings(kFilterItems));
  AspectCombo = Named(new QComboBox, "AspectCombo");
  AspectCombo->addItems(ToQStrings(kAspectItems));
  LabelAspect = NamedLabel(QStringLiteral("Aspect Ratio:"), "LabelAspect");
  adv->addWidget(BoxSmall, 0, 0, 1, 2);
  adv->addWidget(BoxExif, 1, 0, 1, 2);
  adv->addWidget(NamedLabel(QStringLiteral("Resample Filter:"), "LabelFilter"), 2, 0);
  adv->addWidget(FilterCombo, 2, 1);
  adv->addWidget(LabelAspect, 3, 0);
  adv->addWidget(AspectCombo, 3, 1);
  // The panel shares fJob by reference, so its edits and the window's fill the same settings.
  JobExtras = new TJobExtrasPanel(fJob, [this](const QString& t) { return TranslateMessage(t); });
  // After a preset is loaded, ShowStep refreshes every control of the window, the panel included.
  JobExtras->OnSettingsReplaced = [this] { ShowStep(); };
  // Copies at most the first three rows: ten rows give three, two rows give two, none gives an
  // empty list.
  JobExtras->PreviewEntries = [this] {
    const auto& rows = fFiles.Rows();
    return std::vector<FileListEntry>(rows.begin(), rows.begin() + std::min<size_t>(3, rows.size()));
  };
  adv->addWidget(JobExtras, 4, 0, 1, 3);
  adv->setColumnStretch(2, 1);
  left->addWidget(GroupBoxAdv);
  // The group stays hidden until ShowAdvBox or fUi.ShowAdv turns it on.
  GroupBoxAdv->setVisible(false);
  left->addStretch(1);

  // JPEG compression.
  auto* jpeg = Named(new QGroupBox(QStringLiteral("JPEG Compression")), "GroupBoxJpeg");
  auto* jpegLayout = new QGridLayout(jpeg);
  QualityRadio = Named(new QRadioButton(QStringLiteral("By Quality")), "QualityRadio");
  SizeRadio = Named(new QRadioButton(QStringLiteral("By Size")), "SizeRadio");
  QualityRadio->setChecked(true);
  QualityEdit = NewSpin(0, "QualityEdit");
  SizeEdit = NewSpin(0, "SizeEdit");
  QLabel* q1 = NamedLabel(QStringLiteral("JPEG Quality:"), "LabelQuality");
  QLabel* q2 = NamedLabel(QStringLiteral("%"), "LabelQualityPercent");
  QLabel* s1 = NamedLabel(QStringLiteral("As close as possible to:"), "LabelSize");
  QLabel* s2 = NamedLabel(QStringLiteral("Kb"), "LabelKb");
  jpegLayout->addWidget(QualityRadio, 0, 0);
  jpegLayout->addWidget(q1, 0, 1);
  jpegLayout->addWidget(QualityEdit, 0, 2);
  jpegLayout->addWidget(q2, 0, 3);
  jpegLayout->addWidget(SizeRadio, 1, 0);
  jpegLayout->addWidget(s1, 1, 1);
  jpegLayout->addWidget(SizeEdit, 1, 2);
  jpegLayout->addWidget(s2, 1, 3);
  jpegLayout->setColumnStretch(4, 1);
  // These groups are enabled or disabled together by JpegRule.
  fQualityRow = {q1, QualityEdit, q2};
  fSizeRow = {s1, SizeEdit, s2};
  right->addWidget(jpeg);

  // Conditions.
  auto* cond = Named(new QGroupBox(QStringLiteral("Conditions")), "GroupBoxCond");
  auto* condLayout = new QGridLayout(cond);
  ComboBoxCond = Named(new QComboBox, "ComboBoxCond");
  ComboBoxCond->addItems(ToQStrings(kConditionItems));
  EditWidthCond = NewSpin(0, "EditWidthCond");
  EditHeightCond = NewSpin(0, "EditHeightCond");
  QLabel* cw = NamedLabel(QStringLiteral("Width:"), "LabelWidthCond");
  QLabel* ch = NamedLabel(QStringLiteral("Height:"), "LabelHeightCond");
  QLabel* cpw = NamedLabel(QStringLiteral("pixels"), "LabelPixelsW");
  QLabel* cph = NamedLabel(QStringLiteral("pixels"), "LabelPixelsH");
  chkbxSave = Named(new QCheckBox(QStringLiteral("Save image in any case")), "chkbxSave");
  condLayout->addWidget(ComboBoxCond, 0, 0, 1, 4);
  condLayout->addWidget(cw, 1, 0);
  condLayout->addWidget(EditWidthCond, 1, 1);
  condLayout->addWidget(cpw, 1, 2);
  condLayout->addWidget(ch, 2, 0);
  condLayout->addWidget(EditHeightCond, 2, 1);
  condLayout->addWidget(cph, 2, 2);
  condLayout->addWidget(chkbxSave, 3, 0, 1, 4);
  condLayout->setColumnStretch(3, 1);
  // ConditionRule shows these only for the conditions that compare with a size.
  fConditionSizes = {cw, ch, cpw, cph, EditWidthCond, EditHeightCond};
  right->addWidget(cond);
  right->addStretch(1);
  return tab;
}

QWidget* TQuillmere_Form1::CreateResultTab() {
  auto* tab = Named(new QWidget, "TabResult");
  auto* layout = new QVBoxLayout(tab);
  QLabel* heading = NamedLabel(QStringLiteral("Set output parameters"), "LabelResult");
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  layout->addWidget(heading);

  auto* folder = Named(new QGroupBox(QStringLiteral("Output folder")), "GroupBoxFolder");
  auto* folderLayout = new QGridLayout(folder);
  LabelPath2 = NamedLabel(QStringLiteral("Path : "), "LabelPath2");
  EditPath = Named(new QLineEdit, "EditPath");
  BrowseBtn = Named(new QPushButton(QStringLiteral("Browse ...")), "BrowseBtn");
  BrowseBtn->setAutoDefault(false);
  BoxSourceFolder =
      Named(new QCheckBox(QStringLiteral("The same as input folder")), "BoxSourceFolder");
  BoxChildFolder = Named(new QCheckBox(QStringLiteral("Child folder")), "BoxChildFolder");
  // "new" is the default name of the child folder.
  EditChildFolder = Named(new QLineEdit(QStringLiteral("new")), "EditChildFolder");
  EditChildFolder->setMaximumWidth(200);
  folderLayout->addWidget(LabelPath2, 0, 0);
  folderLayout->addWidget(EditPath, 0, 1, 1, 2);
  folderLayout->addWidget(BrowseBtn, 0, 3);
  folderLayout->addWidget(BoxSourceFolder, 1, 0, 1, 4);
  folderLayout->addWidget(BoxChildFolder, 2, 0, 1, 1);
  folderLayout->addWidget(EditChildFolder, 2, 1);
  folderLayout->setColumnStretch(2, 1);
  layout->addWidget(folder);

  auto* format = Named(new QGroupBox(QStringLiteral("Output format")), "GroupBoxFormat");
  auto* formatLayout = new QHBoxLayout(format);
  ComboBox1 = Named(new QComboBox, "ComboBox1");
  ComboBox1->addItems(ToQStrings(kOutputFormatItems));
  // Shows 19 formats before the list scrolls.
  ComboBox1->setMaxVisibleItems(19);
  AdvancedBtn = Named(new QPushButton(QStringLiteral("Advanced ...")), "AdvancedBtn");
  AdvancedBtn->setAutoDefault(false);
  formatLayout->addWidget(ComboBox1);
  formatLayout->addWidget(AdvancedBtn);
  formatLayout->addStretch(1);
  layout->addWidget(format);

  CheckBoxRename = Named(new QCheckBox(QStringLiteral("Modify file name")), "CheckBoxRename");
  layout->addWidget(CheckBoxRename);
  PanelRename = Named(new QWidget, "PanelRename");
  auto* rename = new QGridLayout(PanelRename);
  EditPrefix = Named(new QLineEdit, "EditPrefix");
  EditSuffix = Named(new QLineEdit, "EditSuffix");
  // Labelled edits: the language files reach each caption through its edit.
  auto* prefix = new QLabel(QStringLiteral("Prefix"));
  auto* suffix = new QLabel(QStringLiteral("Suffix"));
  SetEditLabel(EditPrefix, prefix);
  SetEditLabel(EditSuffix, suffix);
  rename->addWidget(prefix, 0, 1);
  rename->addWidget(suffix, 0, 3);
  rename->addWidget(NamedLabel(QStringLiteral("New file name  = "), "LabelNewName"), 1, 0);
  rename->addWidget(EditPrefix, 1, 1);
  rename->addWidget(NamedLabel(QStringLiteral("+  Original file name  +"), "LabelOriginal"), 1, 2);
  rename->addWidget(EditSuffix, 1, 3);
  rename->setColumnStretch(4, 1);
  // The rename panel stays hidden until CheckBoxRename is checked.
  PanelRename->setVisible(false);
  layout->addWidget(PanelRename);
  layout->addStretch(1);
  return tab;
}

QWidget* TQuillmere_Form1::CreateHelpTab() {
  auto* tab = Named(new QWidget, "TabHelp");
  auto* layout = new QGridLayout(tab);
  const std::pair<const char*, const char*> buttons[] = {{"How to use ...", "ButtonHowTo"},
                                                         {"E-mail us", "ButtonMail"},
                                                         {"Web page ...", "ButtonWeb"},
                                                         {"About", "ButtonAbout"}};
  // Lays the help buttons two to a row; SetHelpLinksShown rearranges them later.
  int i = 0;
  for (const auto& [caption, name] : buttons) {
    auto* button = Named(new QPushButton(QString::fromLatin1(caption)), name);
    button->setMinimumSize(240, 64);
    button->setAutoDefault(false);
    QFont f = button->font();
    // The help buttons' text is 1.4 times the normal size.
    f.setPointSizeF(f.pointSizeF() * 1.4);
    button->setFont(f);
    layout->addWidget(button, i / 2, i % 2);
    ++i;
  }
  // The stretch in row 2 keeps the buttons at the top of the page.
  layout->setRowStretch(2, 1);
  return tab;
}

void TQuillmere_Form1::CreateMenus() {
  MenuPixels = Named(new QMenu(this), "MenuPixels");
  for (const char* caption : kPixelPresets) MenuPixels->addAction(QString::fromLatin1(caption));
  MenuPer = Named(new QMenu(this), "MenuPer");
  for (const char* caption : kPercentPresets) MenuPer->addAction(QString::fromLatin1(caption));
  MenuAct = Named(new QMenu(this), "MenuAct");
  const auto& captions = PrintPresetCaptions();
  for (std::size_t i = 0; i < captions.size(); ++i) {
    // Separators go before index 7 (centimetres) and index 13 (millimetres). fPrintActions keeps
    // the actions in caption order for renaming by index.
    if (i == 7 || i == 13) MenuAct->addSeparator();
    fPrintActions.push_back(MenuAct->addAction(captions[i]));
  }
}

void TQuillmere_Form1::ConnectHandlers() {
  // Sizes.
  for (QRadioButton* radio : {PixelsRadioBtn, PercentRadioBtn, ActualRadioBtn})
    connect(radio, &QRadioButton::clicked, this, [this] { SizeModeRule(); });
  connect(WidthEdit, &TSpinEdit::valueChanged, this, [this] { OnWidthChanged(); });
  connect(HeightEdit, &TSpinEdit::valueChanged, this, [this] { OnHeightChanged(); });
  connect(WidthEditAct, &TSpinEdit::valueChanged, this, [this] { OnWidthActChanged(); });
  connect(HeightEditAct, &TSpinEdit::valueChanged, this, [this] { OnHeightActChanged(); });
  // The aspect link waits until a typed number is finished: linking at every keystroke would
  // rewrite the partner from "1", "19" and "192" before "1920" is typed.
  connect(WidthEdit, &TSpinEdit::valueCommitted, this, [this] { LinkHeightToWidth(); });
  connect(HeightEdit, &TSpinEdit::valueCommitted, this, [this] { LinkWidthToHeight(); });
  connect(WidthEditAct, &TSpinEdit::valueCommitted, this, [this] { LinkHeightActToWidthAct(); });
  connect(HeightEditAct, &TSpinEdit::valueCommitted, this, [this] { LinkWidthActToHeightAct(); });
  // The percent edits do not wait for a commit: in width-only or height-only use, the other
  // percent edit is mirrored at once.
  connect(WidthEditPer, &TSpinEdit::valueChanged, this, [this] { OnWidthPerChanged(); });
  connect(HeightEditPer, &TSpinEdit::valueChanged, this, [this] { OnHeightPerChanged(); });
  connect(ButtonV, &QPushButton::clicked, this, [this] { ShowMenuBelow(MenuPixels, ButtonV); });
  connect(ButtonVPer, &QPushButton::clicked, this, [this] { ShowMenuBelow(MenuPer, ButtonVPer); });
  connect(ButtonVAct, &QPushButton::clicked, this, [this] { ShowMenuBelow(MenuAct, ButtonVAct); });
  connect(MenuPixels, &QMenu::triggered, this, [this](QAction* a) { ApplyPixelPreset(a->text()); });
  connect(MenuPer, &QMenu::triggered, this, [this](QAction* a) { ApplyPercentPreset(a->text()); });
  connect(MenuAct, &QMenu::triggered, this, [this](QAction* a) { ApplyPrintPreset(a->text()); });
  connect(ResCombo, &QComboBox::editTextChanged, this,
          [this](const QString& text) { OnResComboChanged(text); });
  // activated fires only for the user's choices, not for setCurrentIndex, so ShowStep filling the
  // combos writes nothing back through these handlers.
  connect(UnitsCombo, &QComboBox::activated, this, [this](int i) { fJob.NewUnit = i; });
  connect(UseCombo, &QComboBox::activated, this, [this] { UseModeRule(); });
  connect(DetectBox, &QCheckBox::clicked, this, [this](bool on) { fJob.NewDetect = on; });
  connect(ShowAdvBox, &QCheckBox::clicked, this, [this](bool on) {
    // The panel's visibility is kept in fUi, not fJob, so it is not part of a preset.
    fUi.ShowAdv = on;
    GroupBoxAdv->setVisible(on);
  });
  connect(BoxSmall, &QCheckBox::clicked, this, [this](bool on) { fJob.NotResize = on; });
  connect(BoxExif, &QCheckBox::clicked, this, [this](bool on) { fJob.RemoveExif = on; });
  connect(FilterCombo, &QComboBox::activated, this, [this](int i) { fJob.ZoomFilter = i; });
  connect(AspectCombo, &QComboBox::activated, this, [this] { AspectChoice(); });
  connect(QualityRadio, &QRadioButton::clicked, this, [this] { JpegRule(); });
  connect(SizeRadio, &QRadioButton::clicked, this, [this] { JpegRule(); });
  connect(QualityEdit, &TSpinEdit::valueChanged, this,
          [this] { fJob.JpegQual = QualityEdit->WholeValue(); });
  connect(SizeEdit, &TSpinEdit::valueChanged, this,
          [this] { fJob.JpegSize = SizeEdit->WholeValue(); });
  connect(ComboBoxCond, &QComboBox::activated, this, [this] { ConditionRule(); });
  connect(EditWidthCond, &TSpinEdit::valueChanged, this,
          [this] { fJob.CondWidth = EditWidthCond->WholeValue(); });
  connect(EditHeightCond, &TSpinEdit::valueChanged, this,
          [this] { fJob.CondHeight = EditHeightCond->WholeValue(); });
  connect(chkbxSave, &QCheckBox::clicked, this, [this](bool on) { fJob.SaveAnyCase = on; });

  // Output.
  connect(EditPath, &QLineEdit::textChanged, this,
          [this](const QString& text) { fJob.Path = text.toStdString(); });
  connect(BrowseBtn, &QPushButton::clicked, this, [this] { OnBrowse(); });
  // Each box writes its own field only.
  connect(BoxSourceFolder, &QCheckBox::clicked, this, [this](bool on) {
    fJob.UseSourceFolder = on;
    OutputFolderRule();
  });
  connect(BoxChildFolder, &QCheckBox::clicked, this, [this](bool on) {
    fJob.ChildFolder = on;
    OutputFolderRule();
  });
  connect(EditChildFolder, &QLineEdit::textChanged, this,
          [this](const QString& text) { fJob.ChildFolderName = text.toStdString(); });
  connect(ComboBox1, &QComboBox::activated, this, [this] { OutputFormatChoice(); });
  connect(AdvancedBtn, &QPushButton::clicked, this, [this] {
    if (OnAdvanced) OnAdvanced();
  });
  connect(CheckBoxRename, &QCheckBox::clicked, this, [this](bool on) {
    fJob.RenameFiles = on;
    PanelRename->setVisible(on);
  });
  connect(EditPrefix, &QLineEdit::textChanged, this,
          [this](const QString& text) { fJob.FilePrefix = text.toStdString(); });
  connect(EditSuffix, &QLineEdit::textChanged, this,
          [this](const QString& text) { fJob.FileSuffix = text.toStdString(); });

  // Files.
  auto button = [this](const char* name) {
    return findChild<QPushButton*>(QString::fromLatin1(name));
  };
  connect(button("AddBtn"), &QPushButton::clicked, this, [this] { OnAddFilesButton(); });
  connect(button("AddFolderBtn"), &QPushButton::clicked, this, [this] { OnAddFolderButton(); });
  connect(button("RemoveBtn"), &QPushButton::clicked, this, [this] { OnRemove(); });
  connect(button("ClearBtn"), &QPushButton::clicked, this, [this] { OnClearAll(); });
  connect(button("LoadListBtn"), &QPushButton::clicked, this, [this] { OnLoadListButton(); });
  connect(button("SaveListBtn"), &QPushButton::clicked, this, [this] { OnSaveListButton(); });
  // Delete removes the chosen rows while the list has the focus.
  auto* remove =
      new QShortcut(QKeySequence::Delete, ListView1, nullptr, nullptr, Qt::WidgetShortcut);
  connect(remove, &QShortcut::activated, this, [this] { OnRemove(); });
  // The standard help key, usually F1, calls the user guide hook.
  auto* guide = new QShortcut(QKeySequence::HelpContents, this);
  connect(guide, &QShortcut::activated, this, [this] {
    if (OnUserGuide) OnUserGuide();
  });
  connect(ListView1->horizontalHeader(), &QHeaderView::sectionClicked, this,
          [this](int column) { OnSortColumn(column); });
  connect(ListView1->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this](const QItemSelection& s, const QItemSelection& d) { OnSelectionChanged(s, d); });

  // Help.
  connect(ButtonHelp, &QPushButton::clicked, this,
          [this] { PageControl1->setCurrentIndex(kHelpTab); });
  connect(button("ButtonHowTo"), &QPushButton::clicked, this, [this] {
    if (OnHowToUse) OnHowToUse();
  });
  connect(button("ButtonMail"), &QPushButton::clicked, this, [this] {
    if (OnMailUs) OnMailUs();
  });
  connect(button("ButtonWeb"), &QPushButton::clicked, this, [this] {
    if (OnWebPage) OnWebPage();
  });
  connect(button("ButtonAbout"), &QPushButton::clicked, this, [this] {
    if (OnAbout) OnAbout();
  });

  // Language, run and close.
  connect(ComboBoxLang, &QComboBox::activated, this, [this](int i) { OnLanguageChosen(i); });
  connect(Button1, &QPushButton::clicked, this, [this] {
    if (OnWriteTemplate) OnWriteTemplate();
  });
  connect(StartBtn, &QPushButton::clicked, this, [this] { OnStart(); });
  connect(StopBtn, &QPushButton::clicked, this, [this] { OnStop(); });
  // close() goes through closeEvent, which saves the geometry and stops a run.
  connect(ExitBtn, &QPushButton::clicked, this, [this] { close(); });
}

// ---- rules ----

void TQuillmere_Form1::SizeModeRule() {
  // The radio buttons are exclusive, so at most one of these is true and decides SizeMode.
  const bool pixels = PixelsRadioBtn->isChecked();
  const bool percent = PercentRadioBtn->isChecked();
  const bool print = ActualRadioBtn->isChecked();
  SetVisible(fPixelRow, pixels);
  // The megapixel label is refreshed whenever the pixel row is shown.
  if (pixels) UpdateMegaPixels();
  SetVisible(fPercentRow, percent);
  // Percent sizes keep the image's own ratio choices out of use, so the aspect controls and detect
  // box are disabled.
  for (QWidget* w : std::initializer_list<QWidget*>{AspectCombo, LabelAspect, DetectBox})
    w->setEnabled(!percent);
  SetVisible(fPrintRow, print);
  if (pixels) fJob.SizeMode = smPixels;
  if (percent) fJob.SizeMode = smPercent;
  if (print) fJob.SizeMode = smPrintSize;
}

void TQuillmere_Form1::UpdateMegaPixels() {
  // Uses the window's locale, so the decimal separator follows it.
  LabelMega0->setText(MegaPixelsText(WidthEdit->value(), HeightEdit->value(), locale()));
}

void TQuillmere_Form1::OnWidthChanged() {
  fJob.NewWidth = WidthEdit->WholeValue();
  UpdateMegaPixels();
}

void TQuillmere_Form1::OnHeightChanged() {
  fJob.NewHeight = HeightEdit->WholeValue();
  UpdateMegaPixels();
}

void TQuillmere_Form1::OnWidthActChanged() {
  // The print sizes are stored as float, with the edit's two decimals.
  fJob.NewWidthAct = static_cast<float>(WidthEditAct->value());
}

void TQuillmere_Form1::OnHeightActChanged() {
  fJob.NewHeightAct = static_cast<float>(HeightEditAct->value());
}

void TQuillmere_Form1::LinkHeightToWidth() {
  // Links only for a chosen ratio (NewAspect not 0). For example, AspectW 4 and AspectH 3 with
  // width 1920 shows height 1920 * 3 / 4 = 1440.
  if (fJob.NewAspect != 0)
    HeightEdit->SetShownValue(WidthEdit->value() * fJob.AspectH / fJob.AspectW);
}

void TQuillmere_Form1::LinkWidthToHeight() {
  // The reverse link: with 4:3 and height 1440 the width becomes 1440 * 4 / 3 = 1920.
  if (fJob.NewAspect != 0)
    WidthEdit->SetShownValue(HeightEdit->value() * fJob.AspectW / fJob.AspectH);
}

void TQuillmere_Form1::LinkHeightActToWidthAct() {
  if (fJob.NewAspect != 0)
    HeightEditAct->SetShownValue(WidthEditAct->value() * fJob.AspectH / fJob.AspectW);
}

void TQuillmere_Form1::LinkWidthActToHeightAct() {
  if (fJob.NewAspect != 0)
    WidthEditAct->SetShownValue(HeightEditAct->value() * fJob.AspectW / fJob.AspectH);
}

void TQuillmere_Form1::OnWidthPerChanged() {
  fJob.NewWidthPer = WidthEditPer->WholeValue();
  // When only width or only height is used, both percent edits show the same number, for example
  // 50 in both.
  if (fJob.NewUse == umWidth || fJob.NewUse == umHeight)
    HeightEditPer->SetShownValue(fJob.NewWidthPer);
}

void TQuillmere_Form1::OnHeightPerChanged() {
  fJob.NewHeightPer = HeightEditPer->WholeValue();
  if (fJob.NewUse == umWidth || fJob.NewUse == umHeight)
    WidthEditPer->SetShownValue(fJob.NewHeightPer);
}

void TQuillmere_Form1::AspectChoice() {
  // SetAspect takes both the index and the caption, and fills NewAspect, AspectW and AspectH.
  const int index = AspectCombo->currentIndex();
  SetAspect(fJob, index, AspectCombo->currentText().toStdString());
  if (fJob.NewAspect == 0) return;
  // Only the pixel and print heights follow from their widths; the percent row is left as it is.
  HeightEdit->SetShownValue(WidthEdit->value() * fJob.AspectH / fJob.AspectW);
  HeightEditAct->SetShownValue(WidthEditAct->value() * fJob.AspectH / fJob.AspectW);
}

void TQuillmere_Form1::OnResComboChanged(const QString& text) {
  // Read on every keystroke of the editable combo, not only when it is left.
  fJob.NewRes = ParseInt32(text.toStdString(), 96);
}

void TQuillmere_Form1::UseModeRule() {
  fJob.NewUse = UseCombo->currentIndex();
  // umWidth disables the height edits, umHeight the width edits, and any other use enables all
  // six.
  const bool width = fJob.NewUse != umHeight;
  const bool height = fJob.NewUse != umWidth;
  for (QWidget* w : std::initializer_list<QWidget*>{WidthEdit, WidthEditPer, WidthEditAct})
    w->setEnabled(width);
  for (QWidget* w : std::initializer_list<QWidget*>{HeightEdit, HeightEditPer, HeightEditAct})
    w->setEnabled(height);
}

void TQuillmere_Form1::JpegRule() {
  SetEnabled(fQualityRow, QualityRadio->isChecked());
  SetEnabled(fSizeRow, SizeRadio->isChecked());
  // JpegCompr is 1 for a set quality and 2 for a target size.
  if (QualityRadio->isChecked()) fJob.JpegCompr = 1;
  if (SizeRadio->isChecked()) fJob.JpegCompr = 2;
}

void TQuillmere_Form1::ConditionRule() {
  fJob.ResCond = ComboBoxCond->currentIndex();
  const int c = fJob.ResCond;
  // The size fields show only for the four conditions that compare with a size.
  SetVisible(fConditionSizes, c == rcLarger || c == rcSmaller || c == rcEqual || c == rcNotEqual);
}

void TQuillmere_Form1::OutputFolderRule() {
  const bool source = BoxSourceFolder->isChecked();
  // The chosen-folder controls and the child-folder box exclude each other. The child name needs
  // both the source folder and the child box.
  BrowseBtn->setEnabled(!source);
  LabelPath2->setEnabled(!source);
  EditPath->setEnabled(!source);
  BoxChildFolder->setEnabled(source);
  EditChildFolder->setEnabled(source && BoxChildFolder->isChecked());
}

void TQuillmere_Form1::OutputFormatChoice() {
  fJob.Extension = ExtensionOf(ComboBox1->currentIndex());
  // Only these formats enable "Advanced ..."; for any other extension it is disabled.
  static const std::set<std::string> withOptions = {"jpg", "tif",  "bmp",  "pcx",  "png", "tga",
                                                    "jp2", "webp", "avif", "heic", "jxl"};
  AdvancedBtn->setEnabled(withOptions.count(fJob.Extension) > 0);
}

void TQuillmere_Form1::OnBrowse() {
  const QString folder = QFileDialog::getExistingDirectory(
      this, TranslateMessage(QStringLiteral("Choose the folder:")), QString());
  // Cancel gives an empty string and changes nothing.
  if (folder.isEmpty()) return;
  fJob.Path = folder.toStdString();
  EditPath->setText(folder);
}

// ---- presets ----

void TQuillmere_Form1::ShowMenuBelow(QMenu* menu, QPushButton* button) {
  // Opens the menu at the button's lower left corner, in screen coordinates.
  menu->popup(button->mapToGlobal(QPoint(0, button->height())));
}

void TQuillmere_Form1::ApplyPixelPreset(const QString& caption) {
  // Menu texts may carry accelerator marks; they are stripped before comparing and parsing.
  const QString text = StripAccelerator(caption);
  TPixelPreset preset;
  if (text == QLatin1String("Screen Size")) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The screen size is in physical pixels: logical size times device pixel ratio, so 1280x800 at
    // ratio 2 gives 2560x1600. With no screen the preset is 1x1.
    const QSize size = screen ? screen->size() * screen->devicePixelRatio() : QSize(1, 1);
    preset = {size.width(), size.height()};
  } else {
    preset = ParsePixelPreset(text);
  }
  WidthEdit->SetShownValue(preset.Width);
  HeightEdit->SetShownValue(preset.Height);
}

void TQuillmere_Form1::ApplyPercentPreset(const QString& caption) {
  const int32_t percent = ParsePercentPreset(StripAccelerator(caption));
  WidthEditPer->SetShownValue(percent);
  HeightEditPer->SetShownValue(percent);
}

void TQuillmere_Form1::ApplyPrintPreset(const QString& caption) {
  // The unit words are passed translated because RebuildTranslatedTexts put them into the
  // captions. The locale reads decimals such as "3.5".
  const TPrintPreset preset = ParsePrintPreset(
      StripAccelerator(caption), TranslateMessage(QStringLiteral("in")),
      TranslateMessage(QStringLiteral("cm")), TranslateMessage(QStringLiteral("mm")), locale());
  // A negative unit means the caption gave none; the units combo and field are left as they are.
  if (preset.Unit >= 0) {
    UnitsCombo->setCurrentIndex(preset.Unit);
    fJob.NewUnit = preset.Unit;
  }
  WidthEditAct->SetShownValue(preset.Width);
  HeightEditAct->SetShownValue(preset.Height);
}

// ---- show and activate ----

void TQuillmere_Form1::RebuildTranslatedTexts() {
  const QString speed = TranslateMessage(QStringLiteral("speed"));
  const QString quality = TranslateMessage(QStringLiteral("quality"));
  const QString none = TranslateMessage(QStringLiteral("None"));
  // Each caption is rebuilt from the kept English text with the translated words put in. The loop
  // stops at the shorter of the two lists.
  for (int i = 0; i < fFilterItems.size() && i < FilterCombo->count(); ++i) {
    QString text = fFilterItems[i];
    text = ReplaceWord(text, QStringLiteral("speed"), speed);
    text = ReplaceWord(text, QStringLiteral("quality"), quality);
    text = ReplaceWord(text, QStringLiteral("None"), none);
    FilterCombo->setItemText(i, text);
  }
  const QString original = TranslateMessage(QStringLiteral("Original"));
  for (int i = 0; i < fAspectItems.size() && i < AspectCombo->count(); ++i)
    AspectCombo->setItemText(i, ReplaceWord(fAspectItems[i], QStringLiteral("Original"), original));
  const QString in = TranslateMessage(QStringLiteral("in"));
  const QString cm = TranslateMessage(QStringLiteral("cm"));
  const QString mm = TranslateMessage(QStringLiteral("mm"));
  const auto& captions = PrintPresetCaptions();
  for (std::size_t i = 0; i < captions.size() && i < fPrintActions.size(); ++i) {
    QString text = captions[i];
    text = ReplaceWord(text, QStringLiteral("in"), in);
    text = ReplaceWord(text, QStringLiteral("cm"), cm);
    text = ReplaceWord(text, QStringLiteral("mm"), mm);
    fPrintActions[i]->setText(text);
  }
}

void TQuillmere_Form1::ShowStep() {
  LabelPath->clear();
  // findText returns -1 when the language is not in the list, and the combo then shows nothing.
  ComboBoxLang->setCurrentIndex(ComboBoxLang->findText(QString::fromStdString(fUi.Language),
                                                       Qt::MatchExactly | Qt::MatchCaseSensitive));
  fModel->SetColumnCaptions(TranslateMessage(QStringLiteral("File Name")),
                            TranslateMessage(QStringLiteral("Directory")));
  RebuildTranslatedTexts();
  // Print sizes step by 0.1 with the arrows.
  WidthEditAct->setSingleStep(0.1);
  HeightEditAct->setSingleStep(0.1);

  // The aspect first, so that the sizes below pass through its link.
  // An aspect outside the list means the image's own ratio.
  AspectCombo->setCurrentIndex(
      fJob.NewAspect >= 0 && fJob.NewAspect < AspectCombo->count() ? fJob.NewAspect : 0);
  // Called directly because setCurrentIndex does not emit activated. The link acts on the edits'
  // current values before the sizes below overwrite them.
  AspectChoice();

  if (fJob.SizeMode == smPixels) PixelsRadioBtn->setChecked(true);
  if (fJob.SizeMode == smPercent) PercentRadioBtn->setChecked(true);
  if (fJob.SizeMode == smPrintSize) ActualRadioBtn->setChecked(true);
  // If SizeMode matched none of the three, no radio changes and SizeModeRule writes the checked
  // radio's mode into SizeMode.
  SizeModeRule();

  // Each field is read when its edit is set: a link may have changed it by then.
  WidthEdit->SetShownValue(fJob.NewWidth);
  HeightEdit->SetShownValue(fJob.NewHeight);
  WidthEditPer->SetShownValue(fJob.NewWidthPer);
  HeightEditPer->SetShownValue(fJob.NewHeightPer);
  WidthEditAct->SetShownValue(fJob.NewWidthAct);
  HeightEditAct->SetShownValue(fJob.NewHeightAct);

  ResCombo->setEditText(QString::number(fJob.NewRes));
  UnitsCombo->setCurrentIndex(fJob.NewUnit);
  UseCombo->setCurrentIndex(fJob.NewUse);
  // UseModeRule reads the combo back into NewUse, so the field ends up equal to what the combo
  // shows.
  UseModeRule();

  DetectBox->setChecked(fJob.NewDetect);
  ShowAdvBox->setChecked(fUi.ShowAdv);
  GroupBoxAdv->setVisible(fUi.ShowAdv);
  BoxSmall->setChecked(fJob.NotResize);
  BoxExif->setChecked(fJob.RemoveExif);
  FilterCombo->setCurrentIndex(fJob.ZoomFilter);
  // The extra panel fills its own controls from the same fJob.
  JobExtras->ShowValues();

  if (fJob.JpegCompr == 1) QualityRadio->setChecked(true);
  if (fJob.JpegCompr == 2) SizeRadio->setChecked(true);
  // A JpegCompr other than 1 or 2 leaves the radios as they are, and JpegRule then writes 1 or 2.
  JpegRule();
  QualityEdit->SetShownValue(fJob.JpegQual);
  SizeEdit->SetShownValue(fJob.JpegSize);

  ComboBoxCond->setCurrentIndex(fJob.ResCond);
  // ConditionRule writes the combo's index back into ResCond.
  ConditionRule();
  EditWidthCond->SetShownValue(fJob.CondWidth);
  EditHeightCond->SetShownValue(fJob.CondHeight);
  chkbxSave->setChecked(fJob.SaveAnyCase);

  EditPath->setText(QString::fromStdString(fJob.Path));

  // The extension is lowered so "JPG" matches "jpg". An unknown one falls back to index 0, and
  // OutputFormatChoice then replaces Extension with ExtensionOf(0).
  fJob.Extension = QString::fromStdString(fJob.Extension).toLower().toStdString();
  ComboBox1->setCurrentIndex(0);
  for (int i = 0; i < ComboBox1->count(); ++i) {
    if (ExtensionOf(i) == fJob.Extension) {
      ComboBox1->setCurrentIndex(i);
      break;
    }
  }
  OutputFormatChoice();

  BoxSourceFolder->setChecked(fJob.UseSourceFolder);
  // The rule runs after each box, because the child box's checked state is read by it; the second
  // call sees its new state.
  OutputFolderRule();
  BoxChildFolder->setChecked(fJob.ChildFolder);
  OutputFolderRule();
  EditChildFolder->setText(QString::fromStdString(fJob.ChildFolderName));
  CheckBoxRename->setChecked(fJob.RenameFiles);
  PanelRename->setVisible(fJob.RenameFiles);
  EditPrefix->setText(QString::fromStdString(fJob.FilePrefix));
  EditSuffix->setText(QString::fromStdString(fJob.FileSuffix));

  // A bar left over from an earlier append is hidden.
  ProgressBar1->setVisible(false);
}

// ---- keyboard, mnemonics, screen ----

void TQuillmere_Form1::keyPressEvent(QKeyEvent* event) {
  // Keys reach the window when the control with the focus has no use for them, as in a
  // dialog: Enter presses the focused button or else "4 - START"; Esc stops a run.
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  // The keypad modifier is ignored, so Enter on the number pad counts as a plain Enter.
  if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    QPushButton* button = focused != nullptr ? focused : StartBtn;
    // A hidden or disabled button is not clicked, but the key is still taken.
    if (button->isEnabled() && button->isVisible()) button->click();
    event->accept();
    return;
  }
  // Outside a run Esc goes on to the base class.
  if (plain && event->key() == Qt::Key_Escape && fRunning) {
    if (StopBtn->isEnabled()) StopBtn->click();
    event->accept();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

std::vector<QAbstractButton*> TQuillmere_Form1::MnemonicButtons() const {
  std::vector<QAbstractButton*> buttons;
  for (const char* name :
       {"AddBtn", "AddFolderBtn", "RemoveBtn", "ClearBtn", "LoadListBtn", "SaveListBtn",
        "BrowseBtn", "AdvancedBtn", "ButtonHowTo", "ButtonMail", "ButtonWeb", "ButtonAbout"})
    if (auto* button = findChild<QAbstractButton*>(QString::fromLatin1(name)))
      buttons.push_back(button);
  return buttons;
}

void TQuillmere_Form1::ClearMnemonics() {
  // Every tab, the help tab included, loses its mark.
  for (int i = 0; i < PageControl1->count(); ++i)
    PageControl1->setTabText(i, WithoutMnemonic(PageControl1->tabText(i)));
  for (QPushButton* button : {StartBtn, StopBtn, ExitBtn, ButtonHelp})
    button->setText(WithoutMnemonic(button->text()));
  for (QAbstractButton* button : MnemonicButtons())
    button->setText(WithoutMnemonic(button->text()));
}

void TQuillmere_Form1::AssignMnemonics() {
  // The tabs and the rows above and below them are always on screen: their letters come
  // first, and each page's buttons take letters that are still free.
  QStringList captions;
  // Only the tabs before help, then the four buttons of the top and bottom rows. That is why the
  // buttons' captions start at index kHelpTab.
  for (int i = 0; i < kHelpTab; ++i) captions << PageControl1->tabText(i);
  const std::vector<QAbstractButton*> always = {StartBtn, StopBtn, ExitBtn, ButtonHelp};
  for (QAbstractButton* button : always) captions << button->text();
  QString taken;
  // WithMnemonics returns the captions with marks and fills `taken` with the letters used.
  captions = WithMnemonics(captions, taken);
  for (int i = 0; i < kHelpTab; ++i) PageControl1->setTabText(i, captions[i]);
  for (std::size_t i = 0; i < always.size(); ++i)
    always[i]->setText(captions[qsizetype(kHelpTab + i)]);

  std::map<QWidget*, std::vector<QAbstractButton*>> byPage;
  for (QAbstractButton* button : MnemonicButtons()) {
    QWidget* page = button;
    while (page != nullptr && PageControl1->indexOf(page) < 0) page = page->parentWidget();
    byPage[page].push_back(button);
  }
  for (auto& [page, buttons] : byPage) {
    QStringList texts;
    for (QAbstractButton* button : buttons) texts << button->text();
    // Each page starts from the shared letters. Buttons on different pages may share a letter, but
    // none takes a tab's or an always-shown button's letter.
    QString pageTaken = taken;
    texts = WithMnemonics(texts, pageTaken);
    for (std::size_t i = 0; i < buttons.size(); ++i) buttons[i]->setText(texts[qsizetype(i)]);
  }
}

void TQuillmere_Form1::SetHelpLinksShown(bool howToUse, bool mailUs, bool webPage) {
  const std::pair<const char*, bool> buttons[] = {{"ButtonHowTo", howToUse},
                                                  {"ButtonMail", mailUs},
                                                  {"ButtonWeb", webPage},
                                                  {"ButtonAbout", true}};
  // The buttons that stay close ranks, two a row, in their order.
  auto* first = findChild<QWidget*>(QStringLiteral("ButtonHowTo"));
  auto* grid = qobject_cast<QGridLayout*>(first->parentWidget()->layout());
  int place = 0;
  for (const auto& [name, shown] : buttons) {
    auto* button = findChild<QWidget*>(QString::fromLatin1(name));
    // Each button is taken out and put back at the next free place. With the mail button hidden:
    // How to use (0,0), Web (0,1), About (1,0).
    grid->removeWidget(button);
    button->setVisible(shown);
    if (!shown) continue;
    grid->addWidget(button, place / 2, place % 2);
    ++place;
  }
}

void TQuillmere_Form1::FitToScreen() {
  const QScreen* screen =
      this->screen() != nullptr ? this->screen() : QGuiApplication::primaryScreen();
  if (screen == nullptr || isMaximized() || isFullScreen()) return;
  const QRect area = screen->availableGeometry();
  // The frame the window manager adds; guessed until the window has one.
  QSize frame = frameGeometry().size() - geometry().size();
  // Before the window is shown, or without a frame, a frame of 8 by 36 pixels is assumed.
  if (!isVisible() || frame.width() <= 0 || frame.height() <= 0) frame = QSize(8, 36);
  const QSize room = area.size() - frame;
  // Pages on hidden tabs keep the sizes of their old texts until they are shown: every
  // control gives its size afresh.
  for (QWidget* child : findChildren<QWidget*>()) child->updateGeometry();
  for (QLayout* layout : findChildren<QLayout*>()) layout->invalidate();
  // The wanted size is the size hint, but no smaller than the current size, or than 900x580 before
  // the window is first shown.
  const QSize wanted = sizeHint().expandedTo(isVisible() ? size() : QSize(900, 580));
  // The result fits the screen's free area but is never smaller than the minimum size hint, itself
  // bounded by that area.
  const QSize fitted = wanted.boundedTo(room).expandedTo(minimumSizeHint().boundedTo(room));
  resize(fitted);
  QRect outer(isVisible() ? frameGeometry().topLeft() : QPoint(), fitted + frame);
  if (!isVisible()) outer.moveCenter(area.center());
  // Keep the title bar and the START row on the screen.
  outer.moveLeft(std::clamp(outer.left(), area.left(),
                            std::max(area.left(), area.right() - outer.width() + 1)));
  outer.moveTop(std::clamp(outer.top(), area.top(),
                           std::max(area.top(), area.bottom() - outer.height() + 1)));
  move(outer.topLeft());
}

void TQuillmere_Form1::AfterTranslation() {
  UpdateCountLabel();
  // Once the layouts have taken in the new texts.
  if (isVisible())
    QTimer::singleShot(0, this, [this] {
      FitToScreen();
      FitFileNameColumn();
    });
}

void TQuillmere_Form1::FitFileNameColumn() {
  // The names get the room they need, up to two thirds of the list; the folders the rest.
  const int most = std::max(196, ListView1->viewport()->width() * 2 / 3);
  ListView1->resizeColumnToContents(0);
  ListView1->setColumnWidth(0, std::clamp(ListView1->columnWidth(0) + 12, 196, most));
}

void TQuillmere_Form1::ActivateStep() {
  PageControl1->setCurrentIndex(kFilesTab);
}

int TQuillmere_Form1::RunOwnDialog(QDialog& dialog) {
  const int result = dialog.exec();
  // The files tab is shown again after any of the window's own dialogs.
  ActivateStep();
  return result;
}

void TQuillmere_Form1::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Only the first show fills the controls from the settings loaded by then.
  if (!fActivatedOnce) {
    fActivatedOnce = true;
    ShowStep();
    ActivateStep();
    // The list has its width only now: the names take the room they need of it.
    QTimer::singleShot(0, this, [this] { FitFileNameColumn(); });
  }
}

void TQuillmere_Form1::changeEvent(QEvent* event) {
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange)
    UpdateMegaPixels();
  QMainWindow::changeEvent(event);
}

// ---- language ----

void TQuillmere_Form1::FillLanguageBox(const std::vector<TLanguageItem>& languages) {
  ComboBoxLang->clear();
  for (const TLanguageItem& language : languages)
    ComboBoxLang->addItem(language.Flag.isEmpty() ? QIcon() : QIcon(language.Flag), language.Name);
  // No language is selected until ShowStep selects fUi.Language.
  ComboBoxLang->setCurrentIndex(-1);
}

void TQuillmere_Form1::OnLanguageChosen(int index) {
  // -1 comes when the combo is emptied.
  if (index < 0) return;
  fUi.Language = ComboBoxLang->itemText(index).toStdString();
  // The hook gets the chosen name; ShowStep and AfterTranslation then put the new texts in and
  // refit the window.
  if (fLanguageChanged) fLanguageChanged(ComboBoxLang->itemText(index));
  ShowStep();
  AfterTranslation();
}

// ---- file list ----

void TQuillmere_Form1::UpdateCountLabel() {
  // Run after every change of the list: the name column follows the names too.
  FitFileNameColumn();
  LabelFiles->setText(QString::fromStdString(
      FilesCountText(TranslateMessage(QStringLiteral("Files")).toStdString(), fFiles.Count())));
  // The names previewed are those of the first files.
  if (JobExtras) JobExtras->UpdatePreview();
}

void TQuillmere_Form1::AfterAdd(std::vector<std::string> collection) {
  // The host runs the event loop during the append, so the window stays live.
  fFiles.AddCollection(std::move(collection), fListHost.get());
  fModel->Refresh();
  ListView1->clearSelection();
  UpdateCountLabel();
  // The first file is previewed after every add.
  if (fFiles.Count() > 0) PreviewRow(0);
}

void TQuillmere_Form1::AddFiles(const QStringList& paths) {
  AfterAdd(ToStdPaths(paths));
}

void TQuillmere_Form1::AddFolder(const QString& folder, const QString& patterns, bool recurse) {
  std::vector<std::string> collection;
  // Raised around the scan: while it is above zero, the add buttons and drops are ignored, since
  // processEvents can deliver them in mid-scan.
  ++fAddsRunning;
  ScanFolder(folder.toStdString(), patterns.toStdString(), recurse, true, collection,
             fListHost.get());
  --fAddsRunning;
  AfterAdd(std::move(collection));
}

void TQuillmere_Form1::DropPaths(const QStringList& paths) {
  ++fAddsRunning;
  fFiles.AddDropped(ToStdPaths(paths), fListHost.get());
  --fAddsRunning;
  fModel->Refresh();
  ListView1->clearSelection();
  UpdateCountLabel();
  if (fFiles.Count() > 0) PreviewRow(0);
}

void TQuillmere_Form1::AddFromCommandLine(const QStringList& arguments) {
  // A false return leaves the list and view as they were.
  if (!fFiles.AddFromCommandLine(ToStdPaths(arguments), fListHost.get())) return;
  fModel->Refresh();
  ListView1->clearSelection();
  UpdateCountLabel();
  if (fFiles.Count() > 0) {
    PreviewRow(0);
    // Only files given on the command line get their first row selected.
    ListView1->selectRow(0);
  }
}

void TQuillmere_Form1::LoadList(const QString& fileName) {
  // The selected row numbers are kept and selected again after loading, by number, so they may
  // point to other files afterwards.
  QList<int> selected;
  for (const QModelIndex& index : ListView1->selectionModel()->selectedRows())
    selected << index.row();
  try {
    LoadListFile(fileName.toStdString(), fFiles, fListHost.get());
  } catch (const EListFileError& error) {
    ShowError(ListFileErrorText(error));
    return;
  }
  fModel->Refresh();
  for (int row : selected)
    ListView1->selectionModel()->select(fModel->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
  UpdateCountLabel();
}

void TQuillmere_Form1::SaveList(const QString& fileName) {
  try {
    SaveListFile(fileName.toStdString(), fFiles);
  } catch (const EListFileError& error) {
    ShowError(ListFileErrorText(error));
  }
}

QString TQuillmere_Form1::ListFileErrorText(const EListFileError& error) const {
  QString text = TranslateMessage(QString::fromStdString(std::string(error.MessageTemplate())));
  // Filled in order, so that a "%s" inside the file name stays as it is.
  const qsizetype first = text.indexOf(QStringLiteral("%s"));
  if (first < 0) return text;
  const QString fileName = QString::fromStdString(error.FileName());
  text.replace(first, 2, fileName);
  const qsizetype second = text.indexOf(QStringLiteral("%s"), first + fileName.size());
  if (second >= 0) text.replace(second, 2, QString::fromStdString(error.Reason()));
  return text;
}

void TQuillmere_Form1::ShowError(const QString& text) {
  QMessageBox::critical(this, windowTitle(), text);
}

void TQuillmere_Form1::PreviewRow(int row) {
  // A negative row or one past the end is ignored.
  if (row < 0 || std::size_t(row) >= fFiles.Count()) return;
  const FileListEntry& entry = fFiles.Rows()[std::size_t(row)];
  // The folder is remembered, so the Add Files dialog opens in it.
  fUi.FolderPath1 = entry.Directory;
  ImagePreview->SetImage(
      LoadPreviewImage(QString::fromStdString(entry.FullPath()), ImagePreview->size()));
}

void TQuillmere_Form1::OnAddFilesButton() {
  if (fAddsRunning > 0) return;
  // The dialog's own matching tells case apart, so each pattern is also offered in capitals;
  // the pattern part is hidden and the entries read as in the table.
  QStringList filters;
  // For example, "*.jpg;*.jpeg" is offered as "*.jpg *.jpeg *.JPG *.JPEG". Patterns that capitals
  // do not change are not added twice.
  for (const FilePatternEntry& entry : AddFilesPatternTable()) {
    const QStringList patterns =
        QString::fromUtf8(entry.Patterns.data(), qsizetype(entry.Patterns.size()))
            .split(QLatin1Char(';'), Qt::SkipEmptyParts);
    QStringList both = patterns;
    for (const QString& pattern : patterns)
      if (pattern.toUpper() != pattern) both << pattern.toUpper();
    filters << TranslateMessage(
                   QString::fromUtf8(entry.Name.data(), qsizetype(entry.Name.size()))) +
                   QStringLiteral(" (") + both.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  QFileDialog dialog(this, QString(), QString::fromStdString(fUi.FolderPath1));
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setOption(QFileDialog::HideNameFilterDetails);
  dialog.setNameFilters(filters);
  // The first filter is selected; with no table entries value(0) gives an empty string.
  dialog.selectNameFilter(filters.value(0));
  QStringList paths;
  if (dialog.exec() == QDialog::Accepted) paths = dialog.selectedFiles();
  // Also called after Cancel with an empty list, so the count label and column are refreshed
  // either way.
  AddFiles(paths);
}

void TQuillmere_Form1::OnAddFolderButton() {
  if (fAddsRunning > 0) return;
  TFolderChoice choice;
  // No hook or a cancelled dialog passes an empty collection to AfterAdd.
  if (OnAddFolderDialog && OnAddFolderDialog(choice))
    AddFolder(choice.Folder, choice.Patterns, choice.Recurse);
  else
    AfterAdd({});
}

void TQuillmere_Form1::OnRemove() {
  std::vector<std::size_t> rows;
  for (const QModelIndex& index : ListView1->selectionModel()->selectedRows())
    rows.push_back(std::size_t(index.row()));
  fFiles.RemoveRows(rows);
  fModel->Refresh();
  UpdateCountLabel();
}

void TQuillmere_Form1::OnClearAll() {
  fFiles.Clear();
  fModel->Refresh();
  UpdateCountLabel();
  // An empty image clears the preview.
  ImagePreview->SetImage({});
}

namespace {

QStringList ListFileFilters(const std::function<QString(const QString&)>& tr) {
  // Two filters, .bfl and .txt; the dialogs also add .bfl when no suffix is typed.
  return {tr(QStringLiteral("Batch File List")) + QStringLiteral(" (*.bfl)"),
          tr(QStringLiteral("Text file")) + QStringLiteral(" (*.txt)")};
}

}  // namespace

void TQuillmere_Form1::OnLoadListButton() {
  auto tr = [this](const QString& t) { return TranslateMessage(t); };
  QFileDialog dialog(this, tr(QStringLiteral("Load the Batch File List from the file ...")));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters(ListFileFilters(tr));
  dialog.setDefaultSuffix(QStringLiteral("bfl"));
  // Cancel still runs UpdateCountLabel, which also refits the name column and the name preview.
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
    LoadList(dialog.selectedFiles().first());
  else
    UpdateCountLabel();
}

void TQuillmere_Form1::OnSaveListButton() {
  auto tr = [this](const QString& t) { return TranslateMessage(t); };
  QFileDialog dialog(this, tr(QStringLiteral("Save the Batch File List to the file ...")));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters(ListFileFilters(tr));
  dialog.setDefaultSuffix(QStringLiteral("bfl"));
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
    SaveList(dialog.selectedFiles().first());
}

void TQuillmere_Form1::OnSortColumn(int column) {
  // Column 0 sorts by name; any other column sorts by folder.
  fFiles.SortByColumn(column == 0 ? FileListColumn::FileName : FileListColumn::Directory);
  fModel->Refresh();
}

void TQuillmere_Form1::OnSelectionChanged(const QItemSelection& selected,
                                          const QItemSelection& deselected) {
  // Previews the last index of the newly selected rows or, when rows were only deselected, of
  // those.
  const QModelIndexList rows = !selected.isEmpty() ? selected.indexes() : deselected.indexes();
  if (!rows.isEmpty()) PreviewRow(rows.last().row());
}

void TQuillmere_Form1::dragEnterEvent(QDragEnterEvent* event) {
  // Any drag carrying URLs is accepted here; non-local ones are dropped in dropEvent.
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TQuillmere_Form1::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths << url.toLocalFile();
  // The drop is accepted even when it is ignored below.
  event->acceptProposedAction();
  if (fAddsRunning > 0 || paths.isEmpty()) return;
  DropPaths(paths);
}

// ---- run ----

void TQuillmere_Form1::SetRunning(bool running) {
  fRunning = running;
  // The two buttons switch together; the file bar shows only during a run.
  StartBtn->setEnabled(!running);
  StopBtn->setEnabled(running);
  ProgressBar1->setValue(0);
  ProgressBar1->setVisible(running);
}

bool TQuillmere_Form1::StopRequested() const {
  // A stop shows as a disabled STOP button: OnStop disables it, and SetRunning(true) enables it
  // again.
  return !StopBtn->isEnabled();
}

void TQuillmere_Form1::SetProgress(int percent) {
  // Progress may come from a worker thread of the resampler: paint on the window's thread.
  if (QThread::currentThread() != thread()) {
    // Queued to the window's thread, where SetProgress runs again and paints.
    QMetaObject::invokeMethod(
        this, [this, percent] { SetProgress(percent); }, Qt::QueuedConnection);
    return;
  }
  // Only changed, non-zero multiples of 20 are painted: 37 is skipped, 40 is shown, and a second
  // 40 is skipped.
  if (percent == 0 || percent == ProgressBar1->value() || percent % 20 != 0) return;
  ProgressBar1->setValue(percent);
  // repaint draws at once instead of waiting for the event loop.
  ProgressBar1->repaint();
}

void TQuillmere_Form1::ShowFilesTab() {
  PageControl1->setCurrentIndex(kFilesTab);
}

void TQuillmere_Form1::ScrollToRow(int row) {
  // A row outside the model is ignored.
  if (row >= 0 && row < fModel->rowCount()) ListView1->scrollTo(fModel->index(row, 0));
}

void TQuillmere_Form1::OnStart() {
  // A second run must not start inside the first while STOP lets it walk to its end.
  if (fRunning) return;
  // An empty list is refused with a message before the hook is called.
  if (fFiles.Count() == 0) {
    QMessageBox::warning(
        this, windowTitle(),
        TranslateMessage(QStringLiteral("There are no images in the files list.")));
    return;
  }
  // The run itself is left to the hook; without one, START does nothing.
  if (fRunBatch) fRunBatch(*this);
}

void TQuillmere_Form1::OnStop() {
  // The buttons are reset before the hook. fRunning stays true until the run calls
  // SetRunning(false).
  StartBtn->setEnabled(true);
  StopBtn->setEnabled(false);
  ProgressBar1->setVisible(false);
  if (OnStopRequested) OnStopRequested();
}

void TQuillmere_Form1::closeEvent(QCloseEvent* event) {
  // The geometry is kept as base64 text in fUi before the window closes.
  fUi.WindowGeometry = saveGeometry().toBase64().toStdString();
  // Closing during a run stops it first; the run's own loop then ends.
  if (fRunning) OnStop();
  QMainWindow::closeEvent(event);
}

}  // namespace quillmere
