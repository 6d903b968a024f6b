// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The modal dialog that switches the motion detector on or off and sets what it
 * draws and what is saved when motion is seen.
 */

#include "ui_motionsettingsdialog.h"

#include <QDialog>

/**
 * Edits "motion_detection", "disable_display", "detection_threshold",
 * "min_motion_area_percent", "min_motion_frames", "ignore_light_changes",
 * "motion_mask", "save_on_motion", "show_global_marker",
 * "show_component_markers", "image_capture_mode", "capture_image_delay",
 * "pre_motion_seconds", "on_event_command" and "max_folder_mb", and keeps its
 * own size under "motiondetectionsettings_dialog".
 *
 * The detector's switch enables or disables its dependent controls (the
 * mask's, the frames in a row and the light's among them); the save details
 * are shown only while "Save on Motion" is checked, the delay is enabled only
 * while images are chosen and the pre-roll only while video is. The command
 * and the folder limit apply to every saved file, motion or not, and are
 * always enabled. The ranges of the threshold, the moving area, the frames in
 * a row, the delay, the pre-roll and the limit are the ones the store accepts.
 * Load, OK and Cancel behave as in the other settings dialogs. The mask file
 * is read when a run starts, not here.
 */
class MotionSettingsDialog : public QDialog, private Ui_MotionSettingsDialog
{
    Q_OBJECT

public:
    explicit MotionSettingsDialog(QWidget* parent = nullptr);
    ~MotionSettingsDialog() override;

private slots:
    /** A state above 0 enables the detector's dependent controls, 0 disables them. */
    void turnEnabled(int state);
    void saveAndClose();
    void enableOkButton();
    /** Shows the save details for a non-zero state, hides them for 0. */
    void showSaveDetails(int state);
    /** Lets the user pick the mask picture in a file dialog. */
    void chooseMotionMask();

private:
    void loadSettings();
    void saveSettings();
};
