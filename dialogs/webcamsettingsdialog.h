// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The modal dialog for the camera device, the recorded video's size and frame
 * rate, the "Flip" and "Add timestamp" options, the "Video format" and its sound.
 */

#include "ui_webcamsettingsdialog.h"

#include <QDialog>
#include <memory>

class DeviceNodeWatcher;

/**
 * Edits "device_number", "recorded_video_size", "limit_fps", "flip",
 * "timestamp", "video_format", "record_sound" and "sound_source" and keeps its
 * own size under "webcamsettingsdialog_size".
 *
 * Values are loaded when the dialog is built; OK stays disabled until something
 * changes, then writes every value, flushes the store and remembers the size.
 * Cancel and closing write nothing. Each device entry carries its device number
 * as item data, so device nodes numbered with gaps map to the right number;
 * with no device listed, OK keeps the stored device number. The frame rate's
 * range is the one the store accepts. The device list follows cameras as they
 * are plugged in and out, and the size list offers the chosen camera's own
 * sizes with the best frame rate of each. "Record sound" can be ticked only
 * while MP4 is chosen, and the sound source named only while it is ticked;
 * under AVI the choice stays as it was, for when MP4 is chosen again.
 */
class WebCamSettingsDialog : public QDialog, private Ui_WebcamSettingsDialog
{
    Q_OBJECT

public:
    explicit WebCamSettingsDialog(QWidget* parent = nullptr);
    ~WebCamSettingsDialog() override;

private slots:
    /**
     * Lists the existing /dev/videoN nodes, for every N the store accepts as
     * "device_number". With none, asks whether to go on; returns false only
     * when the user answers No.
     */
    bool populateDeviceList();
    /**
     * Fills the size list: "Camera Default", then VGA, QVGA and the chosen
     * camera's own sizes, largest first, each with its best frame rate when the
     * camera says it. The chosen size stays chosen.
     */
    void populateVideoSizeList();
    /** Lists the devices again after a camera came or went; the chosen one stays chosen. */
    void followDevices();
    /** Sets every control from the store and restores the dialog's size. */
    void loadSettings();
    /** Writes every control's value, flushes the store and stores the dialog's size. */
    void saveSettings();
    void saveAndClose();
    void enableOkButton();
    /** Offers the sound choices only where they apply: MP4, and a source once sound is on. */
    void enableSoundChoices();

private:
    /** Fills the device list with the existing /dev/videoN nodes. */
    void listDevices();

    std::unique_ptr<DeviceNodeWatcher> nodeWatcher;
};
