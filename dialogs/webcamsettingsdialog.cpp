#include "webcamsettingsdialog.h"

#include "settingrange.h"
#include "settings.h"
#include "videodevices.h"

#include <QMessageBox>
#include <QPushButton>

WebCamSettingsDialog::WebCamSettingsDialog(QWidget* parent)
    : QDialog(parent)
{
    setupUi(this);
    setWindowTitle(tr("Webcam Settings"));
    // Before loading, so that stored values are not clamped to the form's own limits.
    applySettingRange(fpsSpinBox, SettingId::LimitFps);

    if (populateDeviceList())
        populateVideoSizeList();
    loadSettings();

    connect(buttonBox->button(QDialogButtonBox::Ok), &QPushButton::clicked, this,
        &WebCamSettingsDialog::slotSaveAndClose);
    connect(
        buttonBox->button(QDialogButtonBox::Cancel), &QPushButton::clicked, this, &QWidget::close);
    buttonBox->button(QDialogButtonBox::Ok)->setDisabled(true);

    // Connected only after loading, so that setting the stored values does not count as a change.
    connect(flipCheckBox, &QCheckBox::stateChanged, this, &WebCamSettingsDialog::enableOkButton);
    connect(
        timestampCheckBox, &QCheckBox::stateChanged, this, &WebCamSettingsDialog::enableOkButton);
    connect(fpsSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
        &WebCamSettingsDialog::enableOkButton);
    connect(cbDevice, qOverload<int>(&QComboBox::currentIndexChanged), this,
        &WebCamSettingsDialog::enableOkButton);
    connect(cbVideoSize, qOverload<int>(&QComboBox::currentIndexChanged), this,
        &WebCamSettingsDialog::enableOkButton);
}

WebCamSettingsDialog::~WebCamSettingsDialog() = default;

bool WebCamSettingsDialog::populateDeviceList()
{
    cbDevice->clear();
    const VideoDeviceSystem& devices = Settings::instance()->deviceSystem();
    for (int number = 0; number <= maxVideoDeviceIndex; ++number) {
        const QString path = videoDevicePath(number);
        if (devices.exists(path))
            cbDevice->addItem(path, number);
    }
    if (cbDevice->count() > 0)
        return true;

    const auto answer = QMessageBox::warning(this, tr("Warning!"),
        tr("Webcams are not detected! Continue anyway?"), QMessageBox::Yes | QMessageBox::No,
        QMessageBox::Yes);
    return answer == QMessageBox::Yes;
}

void WebCamSettingsDialog::populateVideoSizeList()
{
    cbVideoSize->clear();
    cbVideoSize->addItem(tr("Camera Default"), QSize());
    cbVideoSize->addItem(tr("VGA (640x480)"), QSize(640, 480));
    cbVideoSize->addItem(tr("QVGA (320x240)"), QSize(320, 240));
}

void WebCamSettingsDialog::loadSettings()
{
    Settings* settings = Settings::instance();

    const int deviceEntry = cbDevice->findData(settings->deviceNumber());
    cbDevice->setCurrentIndex(deviceEntry >= 0 ? deviceEntry : 0);

    const QSize storedSize = settings->storedRecordedVideoSize();
    for (int i = 0; i < cbVideoSize->count(); ++i) {
        if (cbVideoSize->itemData(i).toSize() == storedSize)
            cbVideoSize->setCurrentIndex(i);
    }

    fpsSpinBox->setValue(settings->limitFps());
    flipCheckBox->setChecked(settings->flip());
    timestampCheckBox->setChecked(settings->timestamp());

    resize(settings->webcamSettingsDialogSize());
}

void WebCamSettingsDialog::saveSettings()
{
    Settings* settings = Settings::instance();
    // With no device listed nothing was chosen, so the stored choice stays (read
    // back through the store, so a refused value is replaced by the default).
    settings->setDeviceNumber(
        cbDevice->currentIndex() >= 0 ? cbDevice->currentData().toInt() : settings->deviceNumber());
    settings->setFlip(flipCheckBox->isChecked());
    settings->setTimestamp(timestampCheckBox->isChecked());
    settings->setLimitFps(fpsSpinBox->value());
    settings->setRecordedVideoSize(cbVideoSize->currentData().toSize());
    settings->setWebcamSettingsDialogSize(size());
    settings->sync();
}

void WebCamSettingsDialog::slotSaveAndClose()
{
    saveSettings();
    close();
}

void WebCamSettingsDialog::enableOkButton()
{
    buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
}
