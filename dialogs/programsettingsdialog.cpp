// SPDX-License-Identifier: GPL-2.0-or-later
#include "programsettingsdialog.h"

#include "settings.h"

#include <QFileDialog>
#include <QIcon>
#include <QPushButton>

ProgramSettingsDialog::ProgramSettingsDialog(QWidget* parent)
    : QDialog(parent)
{
    setupUi(this);
    setWindowTitle(tr("Program Settings"));
    // Without an icon theme that has the icon, an icon-only button would be blank.
    const QIcon openIcon = QIcon::fromTheme(QStringLiteral("document-open"));
    chooseSavePathButton->setIcon(openIcon);
    chooseSavePathButton->setText(openIcon.isNull() ? tr("Browse...") : QString());
    chooseSavePathButton->setToolTip(tr("Choose the folder to save in"));

    loadSettings();

    connect(buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
        &ProgramSettingsDialog::saveAndClose);
    connect(
        buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QWidget::close);
    connect(
        chooseSavePathButton, &QPushButton::clicked, this, &ProgramSettingsDialog::chooseSavePath);
    buttonBox->button(QDialogButtonBox::Ok)->setDisabled(true);

    // Connected only after loading, so that setting the stored values does not count as a change.
    for (QCheckBox* box : { autostartCheckBox, startMinimizedCheckBox, trayCheckBox })
        connect(box, &QCheckBox::stateChanged, this, &ProgramSettingsDialog::enableOkButton);
}

ProgramSettingsDialog::~ProgramSettingsDialog() = default;

void ProgramSettingsDialog::chooseSavePath()
{
    const QString chosen = QFileDialog::getExistingDirectory(
        this, tr("Choose path to save"), savePathEdit->text(), QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return;
    showSavePath(chosen);
    enableOkButton();
}

void ProgramSettingsDialog::showSavePath(const QString& path)
{
    savePathEdit->setText(path);
    // setText() leaves the cursor at the end, which scrolls a long path so that
    // only its tail shows; the start tells more about where pictures go.
    savePathEdit->setCursorPosition(0);
    savePathEdit->setToolTip(path);
}

void ProgramSettingsDialog::saveAndClose()
{
    saveSettings();
    close();
}

void ProgramSettingsDialog::saveSettings()
{
    Settings* settings = Settings::instance();
    settings->setAutostartEnabled(autostartCheckBox->isChecked());
    settings->setTray(trayCheckBox->isChecked());
    settings->setStartMinimized(startMinimizedCheckBox->isChecked());
    settings->setSavePath(savePathEdit->text());
    settings->setProgramSettingsDialogSize(size());
    settings->sync();
}

void ProgramSettingsDialog::loadSettings()
{
    Settings* settings = Settings::instance();
    showSavePath(settings->savePath());
    autostartCheckBox->setChecked(settings->isAutostartEnabled());
    trayCheckBox->setChecked(settings->tray());
    startMinimizedCheckBox->setChecked(settings->startMinimized());

    resize(settings->programSettingsDialogSize());
}

void ProgramSettingsDialog::enableOkButton()
{
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
}
