// SPDX-License-Identifier: GPL-2.0-or-later
#include "webcamsettingsdialog.h"

#include "captureconfig.h"
#include "devicenodewatcher.h"
#include "settingrange.h"
#include "settings.h"
#include "videodevices.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

namespace {

// Up to four significant digits with trailing zeros dropped: 30.0 gives "30" and 29.97 gives
// "29.97".
QString rateText(double fps)
{
    return QString::number(fps, 'g', 4);
}

} // namespace

// Order matters: the device and size lists and the format items must exist before loadSettings
// looks for the stored values in them, and the change connections come after it. When
// populateDeviceList returns false the size list is left empty, and loadSettings leaves it so.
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
    // A device change both enables OK and, through the connection further down, refills the sizes
    // for the new camera.
    connect(deviceNumberComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
        &WebCamSettingsDialog::enableOkButton);
    connect(recordedVideoSizeComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
        &WebCamSettingsDialog::enableOkButton);
    connect(videoFormatComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
        &WebCamSettingsDialog::enableOkButton);
    connect(
        recordSoundCheckBox, &QCheckBox::stateChanged, this, &WebCamSettingsDialog::enableOkButton);
    connect(soundSourceEdit, &QLineEdit::textChanged, this, &WebCamSettingsDialog::enableOkButton);
    // Both the format and the tick decide what enableSoundChoices offers, so a change to either
    // recomputes it.
    connect(videoFormatComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
        &WebCamSettingsDialog::enableSoundChoices);
    connect(recordSoundCheckBox, &QCheckBox::stateChanged, this,
        &WebCamSettingsDialog::enableSoundChoices);

    // Each camera has sizes of its own.
    connect(deviceNumberComboBox, qOverload<int>(&QComboBox::currentIndexChanged), this,
        &WebCamSettingsDialog::populateVideoSizeList);
    // The watcher is owned by the dialog and dropped with it; while it lives, a node appearing or
    // going away relists the devices.
    nodeWatcher = Settings::instance()->deviceSystem().watchNodes();
    connect(nodeWatcher.get(), &DeviceNodeWatcher::nodesChanged, this,
        &WebCamSettingsDialog::followDevices);
}

WebCamSettingsDialog::~WebCamSettingsDialog() = default;

// Tries every device number in the store's range and keeps only the nodes that exist, with the
// number as item data: with /dev/video0 and /dev/video2 present, entry 1 carries 2. clear() and
// the first added item change the current index, which is why followDevices blocks the box's
// signals around this.
void WebCamSettingsDialog::listDevices()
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
}

// The warning's default button is Yes, so confirming it goes on with an empty device list.
bool WebCamSettingsDialog::populateDeviceList()
{
    listDevices();
    if (deviceNumberComboBox->count() > 0)
        return true;

    const auto answer = QMessageBox::warning(this, tr("Warning!"),
        tr("Webcams are not detected! Continue anyway?"), QMessageBox::Yes | QMessageBox::No,
        QMessageBox::Yes);
    return answer == QMessageBox::Yes;
}

// Remembers the current size's data, rebuilds the list from the chosen camera's formats, then
// picks that size again.
void WebCamSettingsDialog::populateVideoSizeList()
{
    const QVariant chosen = recordedVideoSizeComboBox->currentData();
    QList<FrameSizeRate> sizes;
    // With no device listed the index is -1 and only the two named sizes are offered.
    if (deviceNumberComboBox->currentIndex() >= 0) {
        sizes = frameSizesWithRates(
            enumerateFrameFormats(videoDevicePath(deviceNumberComboBox->currentData().toInt()),
                Settings::instance()->deviceSystem()));
    }
    // The two named sizes are offered whatever the camera says.
    for (const QSize named : { QSize(640, 480), QSize(320, 240) }) {
        const bool listed = std::any_of(sizes.begin(), sizes.end(),
            [named](const FrameSizeRate& s) { return QSize(s.width, s.height) == named; });
        // A missing named size goes before the first size with a smaller area, keeping a
        // largest-first list in order: with 1280x720 and 352x288 listed, 640x480 (307200) lands
        // between them and 320x240 (76800) goes last. Its rate of 0 means no rate is shown for it.
        if (!listed) {
            const qint64 area = qint64(named.width()) * named.height();
            auto place = std::find_if(sizes.begin(), sizes.end(),
                [area](const FrameSizeRate& s) { return qint64(s.width) * s.height < area; });
            sizes.insert(place, { named.width(), named.height(), 0.0 });
        }
    }

    // Clearing and refilling would otherwise emit currentIndexChanged and enable OK though the
    // user changed nothing.
    const QSignalBlocker blocker(recordedVideoSizeComboBox);
    recordedVideoSizeComboBox->clear();
    // An invalid QSize stands for the camera's own choice and is what gets stored for it.
    recordedVideoSizeComboBox->addItem(tr("Camera Default"), QSize());
    for (const FrameSizeRate& size : qAsConst(sizes)) {
        const QSize value(size.width, size.height);
        QString text;
        if (value == QSize(640, 480))
            text = tr("VGA (640x480)");
        else if (value == QSize(320, 240))
            text = tr("QVGA (320x240)");
        else
            text = tr("%1x%2").arg(size.width).arg(size.height);
        // How fast a size is tells a 30 fps size from a 2 fps one.
        if (size.fps > 0)
            text = tr("%1, %2 fps").arg(text, rateText(size.fps));
        recordedVideoSizeComboBox->addItem(text, value);
    }
    const int again = recordedVideoSizeComboBox->findData(chosen);
    // A size the camera now chosen lacks falls back to "Camera Default".
    recordedVideoSizeComboBox->setCurrentIndex(again >= 0 ? again : 0);
}

// The device box's signals are blocked while it is relisted, so neither OK nor the size list
// reacts to the passing states; the sizes are refilled once afterwards. If the chosen camera is
// gone, the first one listed is chosen.
void WebCamSettingsDialog::followDevices()
{
    const QVariant chosen = deviceNumberComboBox->currentData();
    {
        const QSignalBlocker blocker(deviceNumberComboBox);
        listDevices();
        const int again = deviceNumberComboBox->findData(chosen);
        deviceNumberComboBox->setCurrentIndex(again >= 0 ? again : 0);
    }
    populateVideoSizeList();
}

// Picks the stored device, or the first listed when it is gone, and refills the sizes for it
// before matching the stored size.
void WebCamSettingsDialog::loadSettings()
{
    Settings* settings = Settings::instance();

    const int deviceEntry = deviceNumberComboBox->findData(settings->deviceNumber());
    deviceNumberComboBox->setCurrentIndex(deviceEntry >= 0 ? deviceEntry : 0);
    // The sizes are the stored camera's (the list stays empty when the user
    // chose to go on without a camera).
    if (recordedVideoSizeComboBox->count() > 0)
        populateVideoSizeList();

    const QSize storedSize = settings->storedRecordedVideoSize();
    // When the stored size is not offered, the choice populateVideoSizeList made stays.
    for (int i = 0; i < recordedVideoSizeComboBox->count(); ++i) {
        if (recordedVideoSizeComboBox->itemData(i).toSize() == storedSize)
            recordedVideoSizeComboBox->setCurrentIndex(i);
    }

    limitFpsSpinBox->setValue(settings->limitFps());
    // An unknown stored format name finds nothing (-1), and std::max turns that into the first
    // entry, AVI.
    videoFormatComboBox->setCurrentIndex(
        std::max(0, videoFormatComboBox->findData(settings->videoFormat())));
    recordSoundCheckBox->setChecked(settings->recordSound());
    soundSourceEdit->setText(settings->soundSource());
    flipCheckBox->setChecked(settings->flip());
    timestampCheckBox->setChecked(settings->timestamp());
    // The connections that keep the sound choices in step come after loading.
    enableSoundChoices();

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
    // The item data's short name is stored, never the translated label.
    settings->setVideoFormat(videoFormatComboBox->currentData().toString());
    settings->setRecordSound(recordSoundCheckBox->isChecked());
    // A source's name never has spaces at its ends; a pasted name may.
    settings->setSoundSource(soundSourceEdit->text().trimmed());
    // "Camera Default" writes an invalid QSize.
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

// Nothing is unticked under AVI: the box is only greyed out and keeps its tick. The source edit is
// enabled only while MP4 and the tick both hold; AVI with the tick greys out both, and MP4 without
// the tick enables only the box.
void WebCamSettingsDialog::enableSoundChoices()
{
    const bool mp4 = videoFormatFromName(videoFormatComboBox->currentData().toString())
        == CaptureConfig::VideoFormat::Mp4;
    recordSoundCheckBox->setEnabled(mp4);
    // A box greyed out without a word looks broken; the tip says what would enable it.
    recordSoundCheckBox->setToolTip(mp4 ? QString() : tr("Sound is recorded in MP4 only"));
    soundSourceEdit->setEnabled(mp4 && recordSoundCheckBox->isChecked());
}
