/*
 * Builds the panel of extra job settings and keeps it in step with a JobSettings that lives
 * elsewhere and is held by reference, so the panel must not outlive it. The data goes two ways.
 * Each control's signal writes one field the moment the user changes it, and ShowValues copies
 * every field back into the controls after the job was replaced. The name preview and the
 * extra-size feedback are worked out from the job's fields, not from the controls. The preset
 * actions read and write files in fPresetFolder. Their failures go through Fail, which keeps the
 * message and shows it unless quiet.
 */
#include "app/job_extras_panel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <filesystem>

#include "job/also_sizes.h"
#include "job/output_model.h"
#include "settings/presets.h"

namespace quillmere {

// The preset folder starts at DefaultPresetFolder. SetPresetFolder can change it later, and every
// menu rebuild and preset action reads it afresh.
TJobExtrasPanel::TJobExtrasPanel(JobSettings& job, TTranslate translate, QWidget* parent)
    : QWidget(parent),
      fJob(job),
      fTranslate(std::move(translate)),
      fPresetFolder(DefaultPresetFolder()) {
  setObjectName(QStringLiteral("JobExtrasPanel"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);

  auto* areaLabel = new QLabel(fTranslate(QStringLiteral("At most this many pixels (0: off):")));
  areaLabel->setObjectName(QStringLiteral("LabelNewArea"));
  fAreaEdit = new QSpinBox;
  fAreaEdit->setObjectName(QStringLiteral("EditNewArea"));
  // The upper end is 1 << 30 = 1073741824 pixels. The step of 100000 is what the arrows add or
  // take away.
  fAreaEdit->setRange(0, 1 << 30);
  fAreaEdit->setSingleStep(100000);
  fAreaEdit->setToolTip(fTranslate(QStringLiteral(
      "Each picture keeps its proportions and gets at most this many pixels; this replaces "
      "the new size above")));
  grid->addWidget(areaLabel, 0, 0);
  grid->addWidget(fAreaEdit, 0, 1);
  // valueChanged also fires when ShowValues calls setValue, which writes the same value back into
  // NewArea.
  connect(fAreaEdit, &QSpinBox::valueChanged, this, [this](int value) { fJob.NewArea = value; });

  auto* templateLabel = new QLabel(fTranslate(QStringLiteral("Name template:")));
  templateLabel->setObjectName(QStringLiteral("LabelNameTemplate"));
  fTemplateEdit = new QLineEdit;
  fTemplateEdit->setObjectName(QStringLiteral("EditNameTemplate"));
  fTemplateEdit->setPlaceholderText(fTranslate(QStringLiteral("empty: prefix + name + suffix")));
  fTemplateEdit->setToolTip(fTranslate(QStringLiteral(
      "{name} {ext} {width} {height} {frame} {n} {n:04} {date} {date:%Y%m%d} {parent}")));
  fPreview = new QLabel;
  fPreview->setObjectName(QStringLiteral("LabelNamePreview"));
  fPreview->setWordWrap(true);
  fPreview->setTextFormat(Qt::PlainText);
  grid->addWidget(templateLabel, 1, 0);
  grid->addWidget(fTemplateEdit, 1, 1, 1, 2);
  grid->addWidget(fPreview, 2, 1, 1, 2);
  // textChanged fires for typing and for setText alike. The preview is therefore redone whenever
  // the template changes, including when ShowValues fills the edit.
  connect(fTemplateEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
    fJob.NameTemplate = text.toStdString();
    UpdatePreview();
  });

  auto* conflictLabel = new QLabel(fTranslate(QStringLiteral("When an output exists:")));
  conflictLabel->setObjectName(QStringLiteral("LabelOnConflict"));
  fConflictCombo = new QComboBox;
  fConflictCombo->setObjectName(QStringLiteral("ComboOnConflict"));
  // The position of each item is the number stored in OnConflict: 0 Ask, 1 Overwrite, 2 Skip, 3
  // Rename. ShowValues relies on there being exactly these four.
  for (const char* item : {"Ask", "Overwrite", "Skip", "Rename (2), (3) ..."})
    fConflictCombo->addItem(fTranslate(QString::fromLatin1(item)));
  grid->addWidget(conflictLabel, 3, 0);
  grid->addWidget(fConflictCombo, 3, 1);
  // activated is emitted only for a choice the user makes, not for setCurrentIndex, so ShowValues
  // does not write OnConflict back.
  connect(fConflictCombo, &QComboBox::activated, this,
          [this](int index) { fJob.OnConflict = index; });
  fSkipBox = new QCheckBox(
      fTranslate(QStringLiteral("Skip pictures whose output exists and is newer (not read)")));
  fSkipBox->setObjectName(QStringLiteral("BoxSkipExisting"));
  // clicked, unlike toggled, does not fire for setChecked, so only the user's clicks reach the job
  // fields.
  connect(fSkipBox, &QCheckBox::clicked, this, [this](bool on) { fJob.SkipExisting = on; });
  fDatesBox = new QCheckBox(fTranslate(QStringLiteral("Give outputs the date of their picture")));
  fDatesBox->setObjectName(QStringLiteral("BoxKeepDates"));
  connect(fDatesBox, &QCheckBox::clicked, this, [this](bool on) { fJob.KeepDates = on; });
  fMirrorBox = new QCheckBox(
      fTranslate(QStringLiteral("Keep the folders of the pictures below the output folder")));
  fMirrorBox->setObjectName(QStringLiteral("BoxMirrorTree"));
  connect(fMirrorBox, &QCheckBox::clicked, this, [this](bool on) { fJob.MirrorTree = on; });
  grid->addWidget(fSkipBox, 4, 0, 1, 3);
  grid->addWidget(fDatesBox, 5, 0, 1, 3);
  // Row 6 is left for the preset button, which is added further down.
  grid->addWidget(fMirrorBox, 7, 0, 1, 3);

  auto* alsoLabel = new QLabel(fTranslate(QStringLiteral("Also write these sizes:")));
  alsoLabel->setObjectName(QStringLiteral("LabelAlsoSizes"));
  fAlsoEdit = new QLineEdit;
  fAlsoEdit->setObjectName(QStringLiteral("EditAlsoSizes"));
  fAlsoEdit->setPlaceholderText(fTranslate(QStringLiteral("1920x1080:_web, 320x320:_thumb")));
  fAlsoEdit->setToolTip(fTranslate(QStringLiteral(
      "Each size is made from the same picture, fitted inside W x H, and written beside the "
      "main output with its suffix before the extension (default _WxH)")));
  alsoLabel->setBuddy(fAlsoEdit);
  fAlsoError = new QLabel;
  fAlsoError->setObjectName(QStringLiteral("LabelAlsoSizesError"));
  fAlsoError->setWordWrap(true);
  fAlsoError->setTextFormat(Qt::PlainText);
  grid->addWidget(alsoLabel, 8, 0);
  grid->addWidget(fAlsoEdit, 8, 1, 1, 2);
  grid->addWidget(fAlsoError, 9, 1, 1, 2);
  // Kept as typed; the run refuses a list that cannot be used before touching any file.
  connect(fAlsoEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
    fJob.AlsoSizes = text.toStdString();
    // The feedback and the preview are both worked out from AlsoSizes, so both are redone.
    UpdateAlsoFeedback();
    UpdatePreview();
  });

  fPresetButton = new QPushButton(fTranslate(QStringLiteral("Presets")));
  fPresetButton->setObjectName(QStringLiteral("ButtonPresets"));
  fPresetButton->setAutoDefault(false);
  // The menu is a child of the panel and is attached to the button, so pressing the button opens
  // it.
  fMenu = new QMenu(this);
  fMenu->setObjectName(QStringLiteral("MenuPresets"));
  fPresetButton->setMenu(fMenu);
  // The menu is rebuilt each time it opens, so presets saved, deleted or added on disk since the
  // last opening are listed.
  connect(fMenu, &QMenu::aboutToShow, this, [this] { RebuildMenu(); });
  grid->addWidget(fPresetButton, 6, 0);
  grid->setColumnStretch(2, 1);
  RebuildMenu();
}

// The edits' textChanged handlers run again while the values are set. The explicit calls at the
// end cover the case where a text did not change and no signal came.
void TJobExtrasPanel::ShowValues() {
  fAreaEdit->setValue(fJob.NewArea);
  fTemplateEdit->setText(QString::fromStdString(fJob.NameTemplate));
  // A value outside 0..3, such as -1 or 7, shows "Ask" (index 0), but the field itself is left as
  // it is.
  fConflictCombo->setCurrentIndex(fJob.OnConflict >= 0 && fJob.OnConflict < 4 ? fJob.OnConflict
                                                                              : 0);
  fSkipBox->setChecked(fJob.SkipExisting);
  fDatesBox->setChecked(fJob.KeepDates);
  fMirrorBox->setChecked(fJob.MirrorTree);
  fAlsoEdit->setText(QString::fromStdString(fJob.AlsoSizes));
  UpdateAlsoFeedback();
  UpdatePreview();
}

// Only the parser's verdict and error text are used; the parsed sizes are thrown away. An accepted
// list leaves the label empty.
void TJobExtrasPanel::UpdateAlsoFeedback() {
  std::vector<TAlsoSize> sizes;
  std::string error;
  if (ParseAlsoSizes(fJob.AlsoSizes, sizes, error)) {
    fAlsoError->clear();
    return;
  }
  fAlsoError->setText(fTranslate(QStringLiteral("These sizes cannot be used:")) + " " +
                      QString::fromStdString(error));
}

void TJobExtrasPanel::UpdatePreview() {
  if (fJob.NameTemplate.empty()) {
    fPreview->clear();
    return;
  }
  const std::vector<FileListEntry> entries =
      PreviewEntries ? PreviewEntries() : std::vector<FileListEntry>();
  // When the template has an error, the code goes on to PreviewNames even with no rows, so its
  // output replaces the hint.
  if (entries.empty() && NameTemplateError(fJob.NameTemplate).empty()) {
    fPreview->setText(fTranslate(QStringLiteral("Add pictures to see their new names.")));
    return;
  }
  QStringList lines;
  // At most three names are asked for, one per line.
  for (const std::string& name : PreviewNames(entries, fJob, 3))
    lines << QString::fromStdString(name);
  fPreview->setText(lines.join(QLatin1Char('\n')));
}

void TJobExtrasPanel::RebuildMenu() {
  // Every action is made anew; each lambda captures its preset name by value, so it does not
  // depend on the loop's string.
  fMenu->clear();
  fMenu->addAction(fTranslate(QStringLiteral("Save as preset ...")), this, [this] {
    bool ok = false;
    const QString name = QInputDialog::getText(this, fTranslate(QStringLiteral("Save as preset")),
                                               fTranslate(QStringLiteral("Name of the preset:")),
                                               QLineEdit::Normal, QString(), &ok);
    // Cancel (ok false) does nothing. Surrounding blanks are trimmed before the name is checked,
    // so a name of only blanks reaches PresetNameError as empty.
    if (ok) SavePresetAs(name.trimmed());
  });
  const std::vector<std::string> names = ListPresets(fPresetFolder);
  QMenu* remove = fMenu->addMenu(fTranslate(QStringLiteral("Delete preset")));
  // The delete submenu stays in the menu but is disabled when there are no presets to delete.
  remove->setEnabled(!names.empty());
  if (!names.empty()) fMenu->addSection(fTranslate(QStringLiteral("Load preset")));
  for (const std::string& n : names) {
    const QString name = QString::fromStdString(n);
    fMenu->addAction(name, this, [this, name] { LoadPresetNamed(name); });
    remove->addAction(name, this, [this, name] {
      if (QMessageBox::question(this, fTranslate(QStringLiteral("Delete preset")),
                                fTranslate(QStringLiteral("Delete the preset")) + " \"" + name +
                                    "\"?") == QMessageBox::Yes)
        DeletePresetNamed(name);
    });
  }
}

void TJobExtrasPanel::Fail(const QString& text) {
  // The message is kept whether or not a box is shown, so LastError works in both modes.
  fLastError = text;
  if (!fQuiet) QMessageBox::warning(this, fTranslate(QStringLiteral("Presets")), text);
}

// The steps run in a fixed order: name check, then confirmation of a replacement, then the save. A
// refusal at any step returns false, with no file written.
bool TJobExtrasPanel::SavePresetAs(const QString& name, bool confirm) {
  const std::string n = name.toStdString();
  if (const std::string error = PresetNameError(n); !error.empty()) {
    Fail(QString::fromStdString(error));
    return false;
  }
  std::error_code ec;
  // exists with an error code returns false when the check fails, which is then treated like a
  // missing preset and asks nothing.
  if (confirm && std::filesystem::exists(PresetFile(fPresetFolder, n), ec) &&
      QMessageBox::question(this, fTranslate(QStringLiteral("Save as preset")),
                            fTranslate(QStringLiteral("Replace the preset")) + " \"" + name +
                                "\"?") != QMessageBox::Yes)
    return false;
  // A copy, so making the path absolute changes only what is stored, not the window's live
  // setting.
  JobSettings job = fJob;
  // A relative output folder would mean another folder for every program that runs it.
  if (!job.UseSourceFolder && !job.Path.empty())
    job.Path = std::filesystem::absolute(job.Path, ec).lexically_normal().string();
  if (std::string error; !SavePreset(fPresetFolder, n, job, error)) {
    Fail(QString::fromStdString(error));
    return false;
  }
  return true;
}

bool TJobExtrasPanel::LoadPresetNamed(const QString& name) {
  // The preset is loaded over a copy of the current settings, so a failed load leaves fJob as it
  // was.
  JobSettings job = fJob;
  if (std::string error; !LoadPreset(fPresetFolder, name.toStdString(), job, error)) {
    Fail(QString::fromStdString(error));
    return false;
  }
  // The sound is the program's, not the preset's.
  job.ProcessCompletedSound = fJob.ProcessCompletedSound;
  // The settings are replaced only after a successful load. The window is told first, then the
  // panel shows the new values.
  fJob = std::move(job);
  if (OnSettingsReplaced) OnSettingsReplaced();
  ShowValues();
  return true;
}

bool TJobExtrasPanel::DeletePresetNamed(const QString& name) {
  // The menu is not touched here; it is rebuilt when it next opens.
  if (std::string error; !DeletePreset(fPresetFolder, name.toStdString(), error)) {
    Fail(QString::fromStdString(error));
    return false;
  }
  return true;
}

}  // namespace quillmere
