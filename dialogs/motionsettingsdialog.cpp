// SPDX-License-Identifier: GPL-2.0-or-later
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
    applySettingRange(detectionThresholdSlider, SettingId::DetectionThreshold);
    applySettingRange(minMotionAreaPercentSpinBox, SettingId::MinMotionAreaPercent);
    applySettingRange(minMotionFramesSpinBox, SettingId::MinMotionFrames);
    applySettingRange(captureImageDelaySpinBox, SettingId::CaptureImageDelay);
    applySettingRange(preMotionSecondsSpinBox, SettingId::PreMotionSeconds);
    applySettingRange(maxFolderMbSpinBox, SettingId::MaxFolderMb);
    // The size is only read here; saveSettings writes it back, so a size changed and then
    // cancelled is not kept.
    resize(Settings::instance()->motionSettingsDialogSize());
    loadSettings();

    // Keeps the number beside the slider in step while the slider moves; because this connection
    // is made after loading, loadSettings sets the label itself once.
    connect(detectionThresholdSlider, &QSlider::valueChanged, detectionThresholdValueLabel,
        qOverload<int>(&QLabel::setNum));

    // stateChanged carries a Qt::CheckState, 0 for unchecked and 2 for checked, which turnEnabled
    // reads as off and on.
    connect(motionDetectionCheckBox, &QCheckBox::stateChanged, this,
        &MotionSettingsDialog::turnEnabled);
    connect(buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
        &MotionSettingsDialog::saveAndClose);
    connect(
        buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QWidget::close);
    // OK starts disabled and enableOkButton only ever enables it, so an edit that is later undone
    // still leaves OK enabled; Cancel and closing the window write nothing.
    buttonBox->button(QDialogButtonBox::Ok)->setDisabled(true);

    // Connected only after loading, so that setting the stored values does not count as a change.
    for (QCheckBox* box :
        { disableDisplayCheckBox, showGlobalMarkerCheckBox, showComponentMarkersCheckBox,
            motionDetectionCheckBox, saveOnMotionCheckBox, ignoreLightChangesCheckBox })
        connect(box, &QCheckBox::stateChanged, this, &MotionSettingsDialog::enableOkButton);
    connect(saveOnMotionCheckBox, &QCheckBox::stateChanged, this,
        &MotionSettingsDialog::showSaveDetails);
    connect(detectionThresholdSlider, &QSlider::valueChanged, this,
        &MotionSettingsDialog::enableOkButton);
    connect(minMotionAreaPercentSpinBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
        &MotionSettingsDialog::enableOkButton);
    connect(minMotionFramesSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
        &MotionSettingsDialog::enableOkButton);
    connect(captureImageDelaySpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
        &MotionSettingsDialog::enableOkButton);
    // toggled carries the radio's new state, so the delay spin box is enabled exactly while images
    // are chosen, and the pre-roll spin box below likewise follows the video radio.
    connect(saveImagesRadio, &QRadioButton::toggled, this, &MotionSettingsDialog::enableOkButton);
    connect(
        saveImagesRadio, &QRadioButton::toggled, captureImageDelaySpinBox, &QWidget::setEnabled);
    connect(saveVideoRadio, &QRadioButton::toggled, this, &MotionSettingsDialog::enableOkButton);
    connect(saveVideoRadio, &QRadioButton::toggled, preMotionSecondsSpinBox, &QWidget::setEnabled);
    connect(preMotionSecondsSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
        &MotionSettingsDialog::enableOkButton);
    // Typing in the mask path counts as a change just as choosing a file does; the path is not
    // checked here.
    connect(motionMaskEdit, &QLineEdit::textChanged, this, &MotionSettingsDialog::enableOkButton);
    connect(chooseMotionMaskButton, &QPushButton::clicked, this,
        &MotionSettingsDialog::chooseMotionMask);
    connect(
        onEventCommandEdit, &QLineEdit::textChanged, this, &MotionSettingsDialog::enableOkButton);
    connect(maxFolderMbSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
        &MotionSettingsDialog::enableOkButton);
}

MotionSettingsDialog::~MotionSettingsDialog() = default;

// Leaves the detector's own check box, the event command and the folder limit alone, so the
// command and the limit stay editable with detection off.
void MotionSettingsDialog::turnEnabled(int state)
{
    // Qt::PartiallyChecked (1) also counts as on; only Qt::Unchecked (0) disables.
    const bool on = state > 0;
    disableDisplayCheckBox->setEnabled(on);
    saveOnMotionCheckBox->setEnabled(on);
    showGlobalMarkerCheckBox->setEnabled(on);
    showComponentMarkersCheckBox->setEnabled(on);
    detectionThresholdSlider->setEnabled(on);
    detectionThresholdValueLabel->setEnabled(on);
    minMotionAreaPercentSpinBox->setEnabled(on);
    minMotionFramesSpinBox->setEnabled(on);
    ignoreLightChangesCheckBox->setEnabled(on);
    motionMaskEdit->setEnabled(on);
    chooseMotionMaskButton->setEnabled(on);
    // Disabling the frame disables every widget inside it as well, whatever their own enabled
    // state.
    saveDetailsFrame->setEnabled(on);
}

// Writes before closing; closing alone, as Cancel does, writes nothing.
void MotionSettingsDialog::saveAndClose()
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
    // Hiding the frame keeps its controls' values, and saveSettings still writes them.
    saveDetailsFrame->setVisible(state != 0);
}

void MotionSettingsDialog::chooseMotionMask()
{
    // The chooser opens at the current path and filters to picture types, with all files as a
    // second filter.
    const QString file = QFileDialog::getOpenFileName(this, tr("Motion mask"),
        motionMaskEdit->text(),
        tr("Pictures (*.png *.jpg *.jpeg *.bmp *.tif *.tiff *.webp *.pgm *.ppm);;All files (*)"));
    // A cancelled chooser returns an empty string, so the edit and OK stay as they were; a chosen
    // file goes through setText, whose textChanged enables OK.
    if (!file.isEmpty())
        motionMaskEdit->setText(file);
}

// Called only from the constructor before any change connection exists, so setting the controls
// here neither enables OK nor moves the dependent controls.
void MotionSettingsDialog::loadSettings()
{
    Settings* settings = Settings::instance();
    motionDetectionCheckBox->setChecked(settings->motionDetection());
    disableDisplayCheckBox->setChecked(settings->disableDisplay());
    detectionThresholdSlider->setValue(settings->detectionThreshold());
    minMotionAreaPercentSpinBox->setValue(settings->minMotionAreaPercent());
    minMotionFramesSpinBox->setValue(settings->minMotionFrames());
    ignoreLightChangesCheckBox->setChecked(settings->ignoreLightChanges());
    saveOnMotionCheckBox->setChecked(settings->saveOnMotion());
    showGlobalMarkerCheckBox->setChecked(settings->showGlobalMarker());
    showComponentMarkersCheckBox->setChecked(settings->showComponentMarkers());
    // A true stored mode checks the images radio and false the video radio; saveSettings maps it
    // back from the images radio alone.
    if (settings->imageCaptureMode())
        saveImagesRadio->setChecked(true);
    else
        saveVideoRadio->setChecked(true);
    captureImageDelaySpinBox->setValue(settings->captureImageDelay());
    preMotionSecondsSpinBox->setValue(settings->preMotionSeconds());
    motionMaskEdit->setText(settings->motionMask());
    onEventCommandEdit->setText(settings->onEventCommand());
    maxFolderMbSpinBox->setValue(settings->maxFolderMb());

    // The change connections that keep these in step are made after loading, so the
    // loaded values have to be applied by hand once.
    turnEnabled(motionDetectionCheckBox->isChecked() ? 1 : 0);
    detectionThresholdValueLabel->setNum(detectionThresholdSlider->value());
    showSaveDetails(saveOnMotionCheckBox->isChecked() ? 1 : 0);
    captureImageDelaySpinBox->setEnabled(saveImagesRadio->isChecked());
    preMotionSecondsSpinBox->setEnabled(saveVideoRadio->isChecked());
}

// Writes every control, disabled or hidden ones included, so values set before detection was
// switched off or saving was unticked are kept for when they are turned on again.
void MotionSettingsDialog::saveSettings()
{
    Settings* settings = Settings::instance();
    settings->setMotionDetection(motionDetectionCheckBox->isChecked());
    settings->setDisableDisplay(disableDisplayCheckBox->isChecked());
    settings->setDetectionThreshold(detectionThresholdSlider->value());
    settings->setMinMotionAreaPercent(minMotionAreaPercentSpinBox->value());
    settings->setMinMotionFrames(minMotionFramesSpinBox->value());
    settings->setIgnoreLightChanges(ignoreLightChangesCheckBox->isChecked());
    settings->setSaveOnMotion(saveOnMotionCheckBox->isChecked());
    settings->setShowGlobalMarker(showGlobalMarkerCheckBox->isChecked());
    settings->setShowComponentMarkers(showComponentMarkersCheckBox->isChecked());
    settings->setImageCaptureMode(saveImagesRadio->isChecked());
    settings->setCaptureImageDelay(captureImageDelaySpinBox->value());
    settings->setPreMotionSeconds(preMotionSecondsSpinBox->value());
    settings->setMotionMask(motionMaskEdit->text());
    settings->setOnEventCommand(onEventCommandEdit->text());
    settings->setMaxFolderMb(maxFolderMbSpinBox->value());
    settings->setMotionSettingsDialogSize(size());
    settings->sync();
}
