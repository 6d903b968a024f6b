#include "motionsettingsdialog.h"

#include "settingrange.h"
#include "settings.h"

#include <QFileDialog>
#include <QPushButton>

MotionSettingsDialog::MotionSettingsDialog(QWidget* parent)
    : QDialog(parent)
{
    setupUi(this);
    setWindowTitle(tr("Motion Detection settings"));
    // Before loading, so that stored values are not clamped to the form's own limits.
    applySettingRange(sliderThreshold, SettingId::DetectionThreshold);
    applySettingRange(minMotionAreaSpinBox, SettingId::MinMotionAreaPercent);
    applySettingRange(delaySpinBox, SettingId::CaptureImageDelay);
    applySettingRange(preRollSpinBox, SettingId::PreMotionSeconds);
    applySettingRange(maxFolderSpinBox, SettingId::MaxFolderMb);
    resize(Settings::instance()->motionSettingsDialogSize());

    loadSettings();

    connect(cbMotionDetect, &QCheckBox::stateChanged, this, &MotionSettingsDialog::turnEnabled);
    connect(buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
        &MotionSettingsDialog::slotSaveAndClose);
    connect(
        buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QWidget::close);
    buttonBox->button(QDialogButtonBox::Ok)->setDisabled(true);

    // Connected only after loading, so that setting the stored values does not count as a change.
    for (QCheckBox* box :
        { cbDisableDisplay, cbGlobalMarker, cbLocalMarkers, cbMotionDetect, cbSaveOnMotion })
        connect(box, &QCheckBox::stateChanged, this, &MotionSettingsDialog::enableOkButton);
    connect(cbSaveOnMotion, &QCheckBox::stateChanged, this, &MotionSettingsDialog::showSaveDetails);
    connect(sliderThreshold, &QSlider::valueChanged, this, &MotionSettingsDialog::enableOkButton);
    connect(minMotionAreaSpinBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
        &MotionSettingsDialog::enableOkButton);
    connect(delaySpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
        &MotionSettingsDialog::enableOkButton);
    connect(saveImagesRadio, &QRadioButton::toggled, this, &MotionSettingsDialog::enableOkButton);
    connect(saveImagesRadio, &QRadioButton::toggled, delaySpinBox, &QWidget::setEnabled);
    connect(saveVideoRadio, &QRadioButton::toggled, this, &MotionSettingsDialog::enableOkButton);
    connect(saveVideoRadio, &QRadioButton::toggled, preRollSpinBox, &QWidget::setEnabled);
    connect(preRollSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
        &MotionSettingsDialog::enableOkButton);
    connect(maskEdit, &QLineEdit::textChanged, this, &MotionSettingsDialog::enableOkButton);
    connect(maskBrowseButton, &QPushButton::clicked, this, &MotionSettingsDialog::chooseMask);
    connect(eventCommandEdit, &QLineEdit::textChanged, this, &MotionSettingsDialog::enableOkButton);
    connect(maxFolderSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
        &MotionSettingsDialog::enableOkButton);
}

MotionSettingsDialog::~MotionSettingsDialog() = default;

void MotionSettingsDialog::turnEnabled(int state)
{
    const bool on = state > 0;
    cbDisableDisplay->setEnabled(on);
    cbSaveOnMotion->setEnabled(on);
    cbGlobalMarker->setEnabled(on);
    cbLocalMarkers->setEnabled(on);
    sliderThreshold->setEnabled(on);
    minMotionAreaSpinBox->setEnabled(on);
    maskEdit->setEnabled(on);
    maskBrowseButton->setEnabled(on);
    saveDetailsFrame->setEnabled(on);
}

void MotionSettingsDialog::slotSaveAndClose()
{
    saveSettings();
    close();
}

void MotionSettingsDialog::enableOkButton()
{
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
}

void MotionSettingsDialog::showSaveDetails(int state)
{
    saveDetailsFrame->setVisible(state != 0);
}

void MotionSettingsDialog::chooseMask()
{
    const QString file = QFileDialog::getOpenFileName(this, tr("Motion mask"), maskEdit->text(),
        tr("Pictures (*.png *.jpg *.jpeg *.bmp *.tif *.tiff *.webp *.pgm *.ppm);;All files (*)"));
    if (!file.isEmpty())
        maskEdit->setText(file);
}

void MotionSettingsDialog::loadSettings()
{
    Settings* settings = Settings::instance();
    cbMotionDetect->setChecked(settings->motionDetection());
    cbDisableDisplay->setChecked(settings->disableDisplay());
    sliderThreshold->setValue(settings->detectionThreshold());
    minMotionAreaSpinBox->setValue(settings->minMotionAreaPercent());
    cbSaveOnMotion->setChecked(settings->saveOnMotion());
    cbGlobalMarker->setChecked(settings->showGlobalMarker());
    cbLocalMarkers->setChecked(settings->showComponentMarkers());
    if (settings->imageCaptureMode())
        saveImagesRadio->setChecked(true);
    else
        saveVideoRadio->setChecked(true);
    delaySpinBox->setValue(settings->captureImageDelay());
    preRollSpinBox->setValue(settings->preMotionSeconds());
    maskEdit->setText(settings->motionMask());
    eventCommandEdit->setText(settings->onEventCommand());
    maxFolderSpinBox->setValue(settings->maxFolderMb());

    // The change connections that keep these in step are made after loading, so the
    // loaded values have to be applied by hand once.
    turnEnabled(cbMotionDetect->isChecked() ? 1 : 0);
    showSaveDetails(cbSaveOnMotion->isChecked() ? 1 : 0);
    delaySpinBox->setEnabled(saveImagesRadio->isChecked());
    preRollSpinBox->setEnabled(saveVideoRadio->isChecked());
}

void MotionSettingsDialog::saveSettings()
{
    Settings* settings = Settings::instance();
    settings->setMotionDetection(cbMotionDetect->isChecked());
    settings->setDisableDisplay(cbDisableDisplay->isChecked());
    settings->setDetectionThreshold(sliderThreshold->value());
    settings->setMinMotionAreaPercent(minMotionAreaSpinBox->value());
    settings->setSaveOnMotion(cbSaveOnMotion->isChecked());
    settings->setShowGlobalMarker(cbGlobalMarker->isChecked());
    settings->setShowComponentMarkers(cbLocalMarkers->isChecked());
    settings->setImageCaptureMode(saveImagesRadio->isChecked());
    settings->setCaptureImageDelay(delaySpinBox->value());
    settings->setPreMotionSeconds(preRollSpinBox->value());
    settings->setMotionMask(maskEdit->text());
    settings->setOnEventCommand(eventCommandEdit->text());
    settings->setMaxFolderMb(maxFolderSpinBox->value());
    settings->setMotionSettingsDialogSize(size());
    settings->sync();
}
