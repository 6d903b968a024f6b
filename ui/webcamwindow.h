#pragma once

/**
 * @file
 * The program's main window: a view of one capture session. It shows the live
 * picture and the motion view, and turns its controls into session calls.
 */

#include "framesource.h"
#include "savefollowup.h"
#include "ui_mainwindow.h"
#include "workthread.h"

#include <QHash>
#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>

class QCloseEvent;
class QEvent;
class QImage;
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
 * camera's frame size or the stored window size. In original size a frame
 * larger than the view is scrolled, not scaled: original size promises one
 * screen pixel per camera pixel (to read a number plate or check the focus),
 * and fit best already is the scaled view.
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

private:
    void showRecordingLook(bool isRecording);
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
};
