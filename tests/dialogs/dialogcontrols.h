// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The settings dialogs' controls, found by their object names, for the tests
 * each dialog has of its own and the ones the three share.
 */

#include "modalanswerer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QtTest>

#include <memory>

/** The webcam settings dialog's controls. */
struct WebcamControls
{
    // Looks each control up by its object name anywhere under the dialog, so the dialog must
    // already have built its widgets; a name it lacks leaves that member null.
    explicit WebcamControls(QDialog& dialog)
        : device(dialog.findChild<QComboBox*>(QStringLiteral("deviceNumberComboBox")))
        , videoSize(dialog.findChild<QComboBox*>(QStringLiteral("recordedVideoSizeComboBox")))
        , fps(dialog.findChild<QSpinBox*>(QStringLiteral("limitFpsSpinBox")))
        , flip(dialog.findChild<QCheckBox*>(QStringLiteral("flipCheckBox")))
        , timestamp(dialog.findChild<QCheckBox*>(QStringLiteral("timestampCheckBox")))
        , videoFormat(dialog.findChild<QComboBox*>(QStringLiteral("videoFormatComboBox")))
        , recordSound(dialog.findChild<QCheckBox*>(QStringLiteral("recordSoundCheckBox")))
        , soundSource(dialog.findChild<QLineEdit*>(QStringLiteral("soundSourceEdit")))
    {
        // Ok and Cancel are taken from the button box's standard buttons rather than by object
        // name, since the box creates those buttons itself.
        auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ok = box->button(QDialogButtonBox::Ok);
        cancel = box->button(QDialogButtonBox::Cancel);
    }

    QComboBox* device;
    QComboBox* videoSize;
    QSpinBox* fps;
    QCheckBox* flip;
    QCheckBox* timestamp;
    QComboBox* videoFormat;
    QCheckBox* recordSound;
    QLineEdit* soundSource;
    QPushButton* ok;
    QPushButton* cancel;
};

/** The motion detection settings dialog's controls. */
struct MotionControls
{
    explicit MotionControls(QDialog& dialog)
    {
        // The widget type is deduced from the member being filled, so each lookup asks for exactly
        // that member's class. QVERIFY2 fails the test with the object name as its message, but it
        // only returns from this lambda, so the constructor goes on with the remaining lookups.
        auto find = [&dialog](auto*& widget, const char* name) {
            using W = std::remove_pointer_t<std::remove_reference_t<decltype(widget)>>;
            widget = dialog.findChild<W*>(QLatin1String(name));
            QVERIFY2(widget, name);
        };
        find(detector, "motionDetectionCheckBox");
        find(detectionThresholdLabel, "detectionThresholdLabel");
        find(threshold, "detectionThresholdSlider");
        find(thresholdValue, "detectionThresholdValueLabel");
        find(areaLabel, "minMotionAreaPercentLabel");
        find(area, "minMotionAreaPercentSpinBox");
        find(framesLabel, "minMotionFramesLabel");
        find(frames, "minMotionFramesSpinBox");
        find(ignoreLight, "ignoreLightChangesCheckBox");
        find(globalMarker, "showGlobalMarkerCheckBox");
        find(localMarkers, "showComponentMarkersCheckBox");
        find(disableDisplay, "disableDisplayCheckBox");
        find(saveOnMotion, "saveOnMotionCheckBox");
        find(frame, "saveDetailsFrame");
        find(images, "saveImagesRadio");
        find(video, "saveVideoRadio");
        find(captureImageDelayLabel, "captureImageDelayLabel");
        find(delay, "captureImageDelaySpinBox");
        find(mask, "motionMaskEdit");
        find(maskBrowse, "chooseMotionMaskButton");
        find(preRoll, "preMotionSecondsSpinBox");
        find(eventCommand, "onEventCommandEdit");
        find(maxFolder, "maxFolderMbSpinBox");
        // As in the webcam controls, the buttons come from the box's standard buttons, not from
        // the find helper.
        auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ok = box->button(QDialogButtonBox::Ok);
        cancel = box->button(QDialogButtonBox::Cancel);
    }

    /** The controls that follow the detector's switch. */
    QList<QWidget*> dependents() const
    {
        // The detector checkbox itself is not in this list. Neither are the text labels, the image
        // and video radios, the delay, pre-roll, event command or folder limit boxes.
        return { disableDisplay, saveOnMotion, globalMarker, localMarkers, threshold,
            thresholdValue, area, frames, ignoreLight, mask, maskBrowse, frame };
    }

    // Every member starts null, so a lookup that fails leaves a defined value instead of garbage.
    QCheckBox* detector = nullptr;
    QLabel* detectionThresholdLabel = nullptr;
    QSlider* threshold = nullptr;
    QLabel* thresholdValue = nullptr;
    QLabel* areaLabel = nullptr;
    QDoubleSpinBox* area = nullptr;
    QLabel* framesLabel = nullptr;
    QSpinBox* frames = nullptr;
    QCheckBox* ignoreLight = nullptr;
    QCheckBox* globalMarker = nullptr;
    QCheckBox* localMarkers = nullptr;
    QCheckBox* disableDisplay = nullptr;
    QCheckBox* saveOnMotion = nullptr;
    QFrame* frame = nullptr;
    QRadioButton* images = nullptr;
    QRadioButton* video = nullptr;
    QLabel* captureImageDelayLabel = nullptr;
    QSpinBox* delay = nullptr;
    QLineEdit* mask = nullptr;
    QPushButton* maskBrowse = nullptr;
    QSpinBox* preRoll = nullptr;
    QLineEdit* eventCommand = nullptr;
    QSpinBox* maxFolder = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
};

/** The program settings dialog's controls. */
struct ProgramControls
{
    // Same lookup scheme as the webcam controls: by object name under the dialog, with null for
    // any name the dialog lacks.
    explicit ProgramControls(QDialog& dialog)
        : path(dialog.findChild<QLineEdit*>(QStringLiteral("savePathEdit")))
        , choose(dialog.findChild<QPushButton*>(QStringLiteral("chooseSavePathButton")))
        , autostart(dialog.findChild<QCheckBox*>(QStringLiteral("autostartCheckBox")))
        , startMinimized(dialog.findChild<QCheckBox*>(QStringLiteral("startMinimizedCheckBox")))
        , tray(dialog.findChild<QCheckBox*>(QStringLiteral("trayCheckBox")))
    {
        auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        ok = box->button(QDialogButtonBox::Ok);
        cancel = box->button(QDialogButtonBox::Cancel);
    }

    QLineEdit* path;
    QPushButton* choose;
    QCheckBox* autostart;
    QCheckBox* startMinimized;
    QCheckBox* tray;
    QPushButton* ok;
    QPushButton* cancel;
};

/** What the folder chooser was opened with. */
struct ChooserSeen
{
    // Filled by the answerChooser callback just before it answers. The fields keep their defaults
    // while no folder chooser has been answered.
    QString title;
    QString startDirectory;
    bool showDirsOnly = false;
};

/**
 * Answers the next folder chooser: accepts @p folder, or cancels it when
 * @p folder is empty.
 */
inline std::unique_ptr<ModalAnswerer> answerChooser(const QString& folder, ChooserSeen& seen)
{
    // folder is captured by value and seen by reference, so the ChooserSeen must outlive the
    // returned answerer. A modal that is not a QFileDialog is left untouched and reported with
    // false.
    return std::make_unique<ModalAnswerer>([folder, &seen](QWidget* modal) {
        auto* chooser = qobject_cast<QFileDialog*>(modal);
        if (!chooser)
            return false;
        // Recorded before answering, so a test can check the title, start folder and dirs-only
        // option the dialog opened the chooser with.
        seen.title = chooser->windowTitle();
        seen.startDirectory = chooser->directory().absolutePath();
        seen.showDirsOnly = chooser->testOption(QFileDialog::ShowDirsOnly);
        // An empty folder, e.g. answerChooser(QString(), seen), rejects the chooser. Any other
        // folder is set as its directory and then accepted.
        if (folder.isEmpty()) {
            chooser->reject();
        } else {
            chooser->setDirectory(folder);
            static_cast<QDialog*>(chooser)->accept(); // QFileDialog hides accept()
        }
        return true;
    });
}
