#include "webcamsettingsdialog.h"

#include "settingrange.h"
#include "settings.h"
#include "videodevices.h"

#include <QMessageBox>
#include <QPushButton>

#include <algorithm>

WebCamSettingsDialog::WebCamSettingsDialog(QWidget* parent)
    : QDialog(parent)
{
    setupUi(this);
    setWindowTitle(tr("Webcam Settings"));
    // Before loading, so that stored values are not clamped to the form's own limits.
    applySettingRange(limitFpsSpinBox, SettingId::LimitFps);

    if (populateDeviceList())
        populateVideoSizeList();
    // The stored names of "video_format", as item data.
    videoFormatComboBox->addItem(tr("AVI (XVID)"), QStringLiteral("avi"));
    videoFormatComboBox->addItem(tr("MP4 (H.264, plays in browsers)"), QStringLiteral("mp4"));
    loadSettings();

    connect(buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
        &WebCamSettingsDialog::saveAndClose);
    connect(
        buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QWidget::close);
    buttonBox->button(QDialogButtonBox::Ok)->setDisabled(true);

    // Connected only after loading, so that setting the stored values does not count as a change.
    connect(flipCheckBox, &QCheckBox::stateChanged, this, &WebCamSettingsDialog::enableOkButton);
    connect(
        timestampCheckBox, &QCheckBox::stateChanged, this, &WebCamSettingsDialog::enableOkButton);
    connect(limitFpsSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
        &WebCamSettingsDialog::enableOkButton);
    connect(deviceNumberComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
        &WebCamSettingsDialog::enableOkButton);
    connect(recordedVideoSizeComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
        &WebCamSettingsDialog::enableOkButton);
    connect(videoFormatComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
        &WebCamSettingsDialog::enableOkButton);
}

WebCamSettingsDialog::~WebCamSettingsDialog() = default;

bool WebCamSettingsDialog::populateDeviceList()
{
    deviceNumberComboBox->clear();
    const VideoDeviceSystem& devices = Settings::instance()->deviceSystem();
    const SettingKey& deviceNumber = settingKey(SettingId::DeviceNumber);
    for (int number = deviceNumber.minimum.toInt(); number <= deviceNumber.maximum.toInt();
         ++number) {
        const QString path = videoDevicePath(number);
        if (devices.exists(path))
            deviceNumberComboBox->addItem(path, number);
    }
    if (deviceNumberComboBox->count() > 0)
        return true;

    const auto answer = QMessageBox::warning(this, tr("Warning!"),
        tr("Webcams are not detected! Continue anyway?"), QMessageBox::Yes | QMessageBox::No,
        QMessageBox::Yes);
    return answer == QMessageBox::Yes;
}

void WebCamSettingsDialog::populateVideoSizeList()
{
    recordedVideoSizeComboBox->clear();
    recordedVideoSizeComboBox->addItem(tr("Camera Default"), QSize());
    recordedVideoSizeComboBox->addItem(tr("VGA (640x480)"), QSize(640, 480));
    recordedVideoSizeComboBox->addItem(tr("QVGA (320x240)"), QSize(320, 240));
}

void WebCamSettingsDialog::loadSettings()
{
    Settings* settings = Settings::instance();

    const int deviceEntry = deviceNumberComboBox->findData(settings->deviceNumber());
    deviceNumberComboBox->setCurrentIndex(deviceEntry >= 0 ? deviceEntry : 0);

    const QSize storedSize = settings->storedRecordedVideoSize();
    for (int i = 0; i < recordedVideoSizeComboBox->count(); ++i) {
        if (recordedVideoSizeComboBox->itemData(i).toSize() == storedSize)
            recordedVideoSizeComboBox->setCurrentIndex(i);
    }

    limitFpsSpinBox->setValue(settings->limitFps());
    videoFormatComboBox->setCurrentIndex(
        std::max(0, videoFormatComboBox->findData(settings->videoFormat())));
    flipCheckBox->setChecked(settings->flip());
    timestampCheckBox->setChecked(settings->timestamp());

    resize(settings->webcamSettingsDialogSize());
}

void WebCamSettingsDialog::saveSettings()
{
    Settings* settings = Settings::instance();
    // With no device listed nothing was chosen, so the stored choice stays (read
    // back through the store, so a refused value is replaced by the default).
    settings->setDeviceNumber(deviceNumberComboBox->currentIndex() >= 0
            ? deviceNumberComboBox->currentData().toInt()
            : settings->deviceNumber());
    settings->setFlip(flipCheckBox->isChecked());
    settings->setTimestamp(timestampCheckBox->isChecked());
    settings->setLimitFps(limitFpsSpinBox->value());
    settings->setVideoFormat(videoFormatComboBox->currentData().toString());
    settings->setRecordedVideoSize(recordedVideoSizeComboBox->currentData().toSize());
    settings->setWebcamSettingsDialogSize(size());
    settings->sync();
}

void WebCamSettingsDialog::saveAndClose()
{
    saveSettings();
    close();
}

void WebCamSettingsDialog::enableOkButton()
{
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
}
