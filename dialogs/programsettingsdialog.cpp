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
    choosePathButton->setIcon(openIcon);
    choosePathButton->setText(openIcon.isNull() ? tr("Browse...") : QString());
    choosePathButton->setToolTip(tr("Choose the folder to save in"));

    loadSettings();

    connect(buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
        &ProgramSettingsDialog::slotSaveAndClose);
    connect(
        buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QWidget::close);
    connect(choosePathButton, &QPushButton::clicked, this, &ProgramSettingsDialog::slotChangePath);
    buttonBox->button(QDialogButtonBox::Ok)->setDisabled(true);

    // Connected only after loading, so that setting the stored values does not count as a change.
    for (QCheckBox* box : { chbAutostart, chbStartMinimized, chbTray })
        connect(box, &QCheckBox::stateChanged, this, &ProgramSettingsDialog::enableOkButton);
}

ProgramSettingsDialog::~ProgramSettingsDialog() = default;

void ProgramSettingsDialog::slotChangePath()
{
    const QString chosen = QFileDialog::getExistingDirectory(
        this, tr("Choose path to save"), lePath->text(), QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return;
    showPath(chosen);
    enableOkButton();
}

void ProgramSettingsDialog::showPath(const QString& path)
{
    lePath->setText(path);
    // setText() leaves the cursor at the end, which scrolls a long path so that
    // only its tail shows; the start tells more about where pictures go.
    lePath->setCursorPosition(0);
    lePath->setToolTip(path);
}

void ProgramSettingsDialog::slotSaveAndClose()
{
    saveSettings();
    close();
}

void ProgramSettingsDialog::saveSettings()
{
    Settings* settings = Settings::instance();
    settings->setAutostartEnabled(chbAutostart->isChecked());
    settings->setTray(chbTray->isChecked());
    settings->setStartMinimized(chbStartMinimized->isChecked());
    settings->setSavePath(lePath->text());
    settings->setProgramSettingsDialogSize(size());
    settings->sync();
}

void ProgramSettingsDialog::loadSettings()
{
    Settings* settings = Settings::instance();
    showPath(settings->savePath());
    chbAutostart->setChecked(settings->isAutostartEnabled());
    chbTray->setChecked(settings->tray());
    chbStartMinimized->setChecked(settings->startMinimized());

    resize(settings->programSettingsDialogSize());
}

void ProgramSettingsDialog::enableOkButton()
{
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
}
