// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The program's main window: a view of one capture session. It shows the live
 * picture and the motion view, and turns its controls into session calls.
 */

#include "cameracontrols.h"
#include "framesource.h"
#include "savefollowup.h"
#include "ui_mainwindow.h"
#include "workthread.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

class CameraControlsDialog;
class CameraReturnWatcher;
class QCloseEvent;
class QEvent;
class QImage;
class QLabel;
class QShowEvent;
class SystemTrayProbe;

/**
 * The main window. It owns the capture session, starts and stops it with a
 * configuration built from the settings, shows what the session publishes and
 * reports what it saved or failed to save.
 *
 * If autostart is enabled, the constructor starts the camera. Showing,
 * minimising or hiding the window is left to the caller.
 *
 * The window never grows past the available area of its screen, whatever the
 * camera's frame size or the stored window size. A run whose picture the
 * screen cannot hold in original size opens in fit best, without storing that
 * choice; a user who then asks for original size gets the frame scrolled, not
 * scaled: original size promises one screen pixel per camera pixel (to read a
 * number plate or check the focus).
 *
 * Each time the camera opens it gets the control values remembered for it;
 * the "Camera controls" window works them while the picture runs. A camera
 * that stops delivering (unplugged) leaves its last picture in grey, and the
 * window starts it again by itself when the same camera is back, on whatever
 * node; Stop gives up waiting. A camera that another program captures from is
 * told apart from one that cannot be opened.
 */
class WebCamWindow : public QMainWindow, private Ui_MainWindow
{
    Q_OBJECT
public:
    /**
     * Builds the window. A non-empty @p sourceFactory replaces the session's
     * default source (the V4L2 camera); it is in place before anything can
     * start the session.
     */
    explicit WebCamWindow(QWidget* parent = nullptr, FrameSourceFactory sourceFactory = {});
    /** As above, asking @p trayProbe (which must outlive the window) whether a tray exists. */
    WebCamWindow(
        QWidget* parent, FrameSourceFactory sourceFactory, const SystemTrayProbe& trayProbe);
    /** Stops the session and waits until its thread has finished. */
    ~WebCamWindow() override;

    /**
     * Whether a system tray is there to hide in. Without one, minimising
     * stays a normal minimise, and a "start minimised" window should be
     * shown minimised rather than hidden.
     */
    bool trayAvailable() const;

    /**
     * Where pictures and recordings are written; the real file system unless
     * set. Call while the camera is stopped; @p fileSystem must outlive the window.
     */
    void setSaveFileSystem(SaveFileSystem& fileSystem) { worker.setSaveFileSystem(fileSystem); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    // Connected by the form, by their names.
    void on_pbSnapshot_clicked();
    void on_actionSnapshot_triggered();
    void on_pbRecord_clicked();
    void on_actionRecord_triggered();

    void saveImage();
    void loadSettings();
    void init();
    void webcamSettings();
    void motionSettings();
    void programSettings();
    void start();
    void stop();
    void turnControls(bool isStarted);
    void updateImage(const QImage& image);
    void updateImageM(const QImage& image);
    void onWebcamStarted();
    void onWebcamStopped();
    void onWebcamError();
    void resizeOnStart();
    void onTrayIconActivated(QSystemTrayIcon::ActivationReason reason);
    void setZoomOriginal(bool on);
    void onPictureSaved(const QString& path, const MotionSummary& motion);
    void onRecordingStarted();
    void onRecordingStopped(const QString& path);
    void onSaveFailed(const QString& path, const QString& reason);
    void showCameraControls();
    void onCameraBack(int deviceNumber);
    void setFullScreen(bool on);
    void openSaveFolder();
    void showRecordingTime();

private:
    /** The node of the camera the window runs, or would run if started now. */
    QString cameraPath() const;
    /**
     * The run's camera was lost (or, @p lookNow false, came back but gave no
     * picture): shows it and waits for the camera to come back.
     */
    void waitForCamera(int deviceNumber, bool lookNow);
    /** Ends waiting for a lost camera; the last picture is live-looking again. */
    void stopWaiting();
    /** Gives the camera that just opened its remembered controls, and says what it refused. */
    void applyCameraControls();
    /** The tray icon's tool tip says what the program is doing. */
    void updateTrayToolTip();
    /** Offers to show the folder that @p savedFile went into, for a while. */
    void offerFolder(const QString& savedFile);
    void buildStatusBar();
    void buildTrayMenu();
    void showRecordingLook(bool isRecording);
    /** No file is being recorded (any more): the controls, the red dot and its clock say so. */
    void showNotRecording();
    /**
     * Enables the controls that can be used in the camera's present state and
     * the present settings; a disabled control's tool tip and status tip say
     * what would make it usable.
     */
    void updateControls();
    /** Enables @p control, or disables it with @p whyDisabled as its tips. */
    template <typename Control>
    void enableOrExplain(Control* control, bool enabled, const QString& whyDisabled);
    /**
     * Resizes the window towards @p wanted, but no larger than the screen's
     * available area, and moves it back onto that area if it sticks out.
     */
    void fitOnScreen(const QSize& wanted);
    void showStatus(const QString& text);

    /** A control's tool tip and status tip while it can be used. */
    struct ControlTips
    {
        QString toolTip;
        QString statusTip;
    };

    WorkThread worker;
    bool cameraOn = false;
    // The event command and the folder limit for every file the worker saves.
    SaveFollowUp followUp;
    bool recording = false;
    // The window fits itself to the first frame of a run, whose size only the
    // camera knows, as far as the screen allows.
    bool resizePending = false;
    bool shownBefore = false;
    QSystemTrayIcon* trayIcon = nullptr;
    const SystemTrayProbe* trayProbe;
    QHash<const QObject*, ControlTips> normalTips;

    // The camera of the run, as it named itself when it opened.
    CameraIdentity camera;
    // Set while the run's camera is gone and being waited for.
    bool waitingForCamera = false;
    // The run has shown a picture: a camera that then fails was lost.
    bool runDelivered = false;
    CameraReturnWatcher* returnWatcher = nullptr;
    QPointer<CameraControlsDialog> controlsDialog;

    // A red dot and the time since the recording began.
    QWidget* recordingIndicator = nullptr;
    QLabel* recordingTime = nullptr;
    QElapsedTimer recordingSince;
    QTimer recordingClock;
    // The offer to show where the last file went.
    QLabel* openFolderLink = nullptr;
    QString savedFolder;
    QTimer folderOfferTimer;
    // What full screen returns to.
    Qt::WindowStates stateBeforeFullScreen;
};
