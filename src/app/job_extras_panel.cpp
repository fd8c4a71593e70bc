#include "app/job_extras_panel.h"

#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <filesystem>

#include "settings/presets.h"

namespace quillmere {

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
  fAreaEdit->setRange(0, 1 << 30);
  fAreaEdit->setSingleStep(100000);
  fAreaEdit->setToolTip(fTranslate(QStringLiteral(
      "Each picture keeps its proportions and gets at most this many pixels; this replaces "
      "the new size above")));
  grid->addWidget(areaLabel, 0, 0);
  grid->addWidget(fAreaEdit, 0, 1);
  connect(fAreaEdit, &QSpinBox::valueChanged, this, [this](int value) { fJob.NewArea = value; });

  fPresetButton = new QPushButton(fTranslate(QStringLiteral("Presets")));
  fPresetButton->setObjectName(QStringLiteral("ButtonPresets"));
  fPresetButton->setAutoDefault(false);
  fMenu = new QMenu(this);
  fMenu->setObjectName(QStringLiteral("MenuPresets"));
  fPresetButton->setMenu(fMenu);
  connect(fMenu, &QMenu::aboutToShow, this, [this] { RebuildMenu(); });
  grid->addWidget(fPresetButton, 1, 0);
  grid->setColumnStretch(2, 1);
  RebuildMenu();
}

void TJobExtrasPanel::ShowValues() {
  fAreaEdit->setValue(fJob.NewArea);
}

void TJobExtrasPanel::RebuildMenu() {
  fMenu->clear();
  fMenu->addAction(fTranslate(QStringLiteral("Save as preset ...")), this, [this] {
    bool ok = false;
    const QString name = QInputDialog::getText(this, fTranslate(QStringLiteral("Save as preset")),
                                               fTranslate(QStringLiteral("Name of the preset:")),
                                               QLineEdit::Normal, QString(), &ok);
    if (ok) SavePresetAs(name.trimmed());
  });
  const std::vector<std::string> names = ListPresets(fPresetFolder);
  QMenu* remove = fMenu->addMenu(fTranslate(QStringLiteral("Delete preset")));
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
  fLastError = text;
  if (!fQuiet) QMessageBox::warning(this, fTranslate(QStringLiteral("Presets")), text);
}

bool TJobExtrasPanel::SavePresetAs(const QString& name, bool confirm) {
  const std::string n = name.toStdString();
  if (const std::string error = PresetNameError(n); !error.empty()) {
    Fail(QString::fromStdString(error));
    return false;
  }
  std::error_code ec;
  if (confirm && std::filesystem::exists(PresetFile(fPresetFolder, n), ec) &&
      QMessageBox::question(this, fTranslate(QStringLiteral("Save as preset")),
                            fTranslate(QStringLiteral("Replace the preset")) + " \"" + name +
                                "\"?") != QMessageBox::Yes)
    return false;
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
  JobSettings job = fJob;
  if (std::string error; !LoadPreset(fPresetFolder, name.toStdString(), job, error)) {
    Fail(QString::fromStdString(error));
    return false;
  }
  // The sound is the program's, not the preset's.
  job.ProcessCompletedSound = fJob.ProcessCompletedSound;
  fJob = std::move(job);
  if (OnSettingsReplaced) OnSettingsReplaced();
  ShowValues();
  return true;
}

bool TJobExtrasPanel::DeletePresetNamed(const QString& name) {
  if (std::string error; !DeletePreset(fPresetFolder, name.toStdString(), error)) {
    Fail(QString::fromStdString(error));
    return false;
  }
  return true;
}

}  // namespace quillmere
