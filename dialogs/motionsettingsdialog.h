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
 * "min_motion_area_percent", "save_on_motion", "show_global_marker",
 * "show_component_markers", "image_capture_mode" and "capture_image_delay", and
 * keeps its own size under "motiondetectionsettings_dialog".
 *
 * The detector's switch enables or disables its seven dependent controls; the
 * save details are shown only while "Save on Motion" is checked, and the delay
 * is enabled only while images are chosen. The ranges of the threshold, the
 * moving area and the delay are the ones the store accepts. Load, OK and Cancel
 * behave as in the other settings dialogs.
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
    void slotSaveAndClose();
    void enableOkButton();
    /** Shows the save details for a non-zero state, hides them for 0. */
    void showSaveDetails(int state);

private:
    void loadSettings();
    void saveSettings();
};
