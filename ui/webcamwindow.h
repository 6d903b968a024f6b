#pragma once

/**
 * @file
 * The program's main window: live picture, motion view, snapshots, recording,
 * reaction to motion, tray icon and exit confirmation. It also carries the
 * console spy mode, as a window that is never shown.
 */

#include "framesource.h"
#include "ui_mainwindow.h"
#include "workthread.h"

#include <QMainWindow>
#include <QString>
#include <QSystemTrayIcon>

class QCloseEvent;
class QEvent;
class QImage;
class CaptureTimer;
class SystemTrayProbe;

/**
 * The main window. It owns the capture worker, starts and stops it, shows its
 * pictures and turns its motion signals into pictures or recordings.
 *
 * If autostart is enabled, the constructor starts the camera. Showing,
 * minimising or hiding the window is left to the caller.
 */
class WebCamWindow : public QMainWindow, private Ui_MainWindow
{
    Q_OBJECT
public:
    /**
     * Builds the window. A non-empty @p sourceFactory replaces the worker's
     * default source (the V4L2 camera); it is handed to the worker before
     * anything can start it.
     */
    explicit WebCamWindow(QWidget* parent = nullptr, FrameSourceFactory sourceFactory = {});
    /** As above, asking @p trayProbe (which must outlive the window) whether a tray exists. */
    WebCamWindow(
        QWidget* parent, FrameSourceFactory sourceFactory, const SystemTrayProbe& trayProbe);
    /** Stops the worker and waits until its thread has finished. */
    ~WebCamWindow() override;

    /**
     * Console spy mode: saves on every motion into @p path, and starts
     * detection with threshold @p level on the device node @p device
     * ("/dev/video12" is device 12). Recordings go into @p path as well.
     */
    void startSpyMode(const QString& device, int level, const QString& path);

    /** Pictures saved by saveImage() since construction. */
    int savedPictureCount() const;

    /** The capture worker, for its sourceFinished() signal and its counters. */
    const WorkThread& captureWorker() const;

    /**
     * Whether a system tray is there to hide in. Without one, minimising
     * stays a normal minimise, and a "start minimised" window should be
     * shown minimised rather than hidden.
     */
    bool trayAvailable() const;

    /**
     * Whether failures are reported in message boxes (the default). Without a
     * display nobody can answer a box, so the console spy mode turns them off
     * and reports on the console instead.
     */
    void setMessageBoxesEnabled(bool enabled);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void motion_treatment();
    void saveImage();
    void on_pbSnapshot_clicked();
    void on_actionSnapshot_triggered();
    void on_pbRecord_clicked();
    void on_actionRecord_triggered();
    void stopRecordByTimer();
    void loadSettings();
    void saveSettings();
    void init();
    void webcamSettings();
    void motionSettings();
    void programSettings();
    void start();
    void stop();
    void turnControls(bool isStarted);
    void updateImage(const QImage& image);
    void updateImageM(const QImage& image);
    void slot_onWebcamStart();
    void slot_onWebcamStop();
    void slot_onWebcamError();
    void resizeOnStart();
    void slot_trayIcon_activated(QSystemTrayIcon::ActivationReason reason);
    void setZoomOriginal(bool on);

private:
    void showRecordingLook(bool isRecording);
    void showStatus(const QString& text);

    bool saveOnMotion;
    QString savePath;
    CaptureTimer* recordTimer;
    WorkThread worker;
    bool recording;
    QSystemTrayIcon* trayIcon;
    const SystemTrayProbe* trayProbe;
    int savedPictures;
    bool messageBoxesEnabled;
};
