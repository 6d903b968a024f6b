// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The window in which the user works the camera's own controls while the
 * picture runs: brightness, contrast, exposure, white balance, focus, ...
 */

#include "cameracontrols.h"
#include "ui_cameracontrolsdialog.h"

#include <QDialog>
#include <QList>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

/**
 * Shows the controls the camera's driver offers, built from what it reports:
 * a slider with its value for each number, a check box for each switch, a list
 * for each menu and a button for each action. A change goes to the camera at
 * once, and every control is read again after it, so that one another control
 * rules (manual exposure while exposure is automatic) greys out or comes back
 * as it happens. What the user sets is remembered for the camera (see
 * Settings::setCameraControlValue()); "Reset to defaults" gives the camera its
 * own defaults and forgets what was remembered.
 *
 * Not modal: it stays open beside the picture. The camera is reached through
 * the store's device system, with a node of its own beside the capture's.
 */
class CameraControlsDialog : public QDialog, private Ui_CameraControlsDialog
{
    Q_OBJECT

public:
    explicit CameraControlsDialog(QWidget* parent = nullptr);
    ~CameraControlsDialog() override;

    /** Shows the controls of the camera at @p devicePath, in place of any other. */
    void showCamera(const QString& devicePath);
    /**
     * Lets the camera go (it was unplugged, say), so that nothing holds its
     * node; @p why stands where the controls were.
     */
    void releaseCamera(const QString& why);
    /** The node whose controls are shown; empty when none. */
    QString devicePath() const { return camera.devicePath(); }

protected:
    void hideEvent(QHideEvent* event) override;

private slots:
    void resetToDefaults();

private:
    /** The widgets of one control. */
    struct Row
    {
        CameraControl control;
        QLabel* label = nullptr;
        QWidget* editor = nullptr;
        QSlider* slider = nullptr;
        QSpinBox* spinBox = nullptr;
        QCheckBox* checkBox = nullptr;
        QComboBox* comboBox = nullptr;
        QPushButton* button = nullptr;
    };

    void buildRows(const QList<CameraControl>& controls);
    void clearRows();
    QWidget* makeEditor(Row& row);
    /** Reads every control again and shows what the driver holds now. */
    void refresh();
    void showState(Row& row);
    void change(uint32_t id, qint64 value);
    void showRefusal(const QString& name, qint64 value, const QString& reason);

    CameraControls camera;
    QList<Row> rows;
};
