#include "webcamwindow.h"

#include "captureconfig.h"
#include "motionsettingsdialog.h"
#include "programsettingsdialog.h"
#include "savefolder.h"
#include "settings.h"
#include "systemtrayprobe.h"
#include "videodevices.h"
#include "webcamsettingsdialog.h"
#include "zavhelpmenu.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QMessageBox>
#include <QMetaType>
#include <QSettings>

namespace {

const int statusTimeoutMs = 2000;
const QSize defaultWindowSize(340, 390);
const QSize placeholderFrameSize(320, 240);

QIcon themeIcon(const char* name)
{
    return QIcon::fromTheme(QString::fromLatin1(name), QIcon());
}

} // namespace

WebCamWindow::WebCamWindow(QWidget* parent, FrameSourceFactory sourceFactory)
    : WebCamWindow(parent, std::move(sourceFactory), SystemTrayProbe::real())
{ }

WebCamWindow::WebCamWindow(
    QWidget* parent, FrameSourceFactory sourceFactory, const SystemTrayProbe& trayProbe)
    : QMainWindow(parent)
    , worker(nullptr)
    , trayProbe(&trayProbe)
{
    // Autostart below may open the source, so the factory must be in place first.
    if (sourceFactory)
        worker.setFrameSourceFactory(std::move(sourceFactory));

    setupUi(this);
    init();
    loadSettings();
    turnControls(false);

    connect(actionQuit, &QAction::triggered, this, &QWidget::close);
    connect(actionWebcamSettings, &QAction::triggered, this, &WebCamWindow::webcamSettings);
    connect(actionMotionSettings, &QAction::triggered, this, &WebCamWindow::motionSettings);
    connect(actionProgramSettings, &QAction::triggered, this, &WebCamWindow::programSettings);
    connect(actionStart, &QAction::triggered, this, &WebCamWindow::start);
    connect(actionStop, &QAction::triggered, this, &WebCamWindow::stop);
    connect(&worker, &WorkThread::webcamStarted, this, &WebCamWindow::slot_onWebcamStart);
    connect(&worker, &WorkThread::webcamStopped, this, &WebCamWindow::slot_onWebcamStop);
    connect(&worker, &WorkThread::webcamError, this, &WebCamWindow::slot_onWebcamError);
    connect(&worker, &WorkThread::renderedImage, this, &WebCamWindow::updateImage);
    connect(&worker, &WorkThread::renderedImageM, this, &WebCamWindow::updateImageM);
    connect(&worker, &WorkThread::pictureSaved, this, &WebCamWindow::slot_onPictureSaved);
    connect(&worker, &WorkThread::recordingStarted, this, &WebCamWindow::slot_onRecordingStarted);
    connect(&worker, &WorkThread::recordingStopped, this, &WebCamWindow::slot_onRecordingStopped);
    connect(&worker, &WorkThread::saveFailed, this, &WebCamWindow::slot_onSaveFailed);
    followUp.follow(worker);
    connect(&followUp, &SaveFollowUp::notice, this, &WebCamWindow::showStatus);
    connect(&followUp, &SaveFollowUp::problem, this, &WebCamWindow::showStatus);

    // Frames cross from the worker's thread in queued signals.
    qRegisterMetaType<QImage>("QImage");

    connect(trayIcon, &QSystemTrayIcon::activated, this, &WebCamWindow::slot_trayIcon_activated);

    Settings* settings = Settings::instance();
    auto* zoomGroup = new QActionGroup(this);
    zoomGroup->setExclusive(true);
    zoomGroup->addAction(actionZoomOriginal);
    zoomGroup->addAction(actionZoomFitBest);
    const bool zoomOriginal = settings->zoomOriginal();
    if (zoomOriginal)
        actionZoomOriginal->setChecked(true);
    else
        actionZoomFitBest->setChecked(true);
    setZoomOriginal(zoomOriginal);
    // Connected only now, so checking the stored choice above does not write it back.
    connect(actionZoomOriginal, &QAction::toggled, this, &WebCamWindow::setZoomOriginal);

    QSize frameSize = settings->recordedVideoSize();
    if (frameSize.width() < 0 || frameSize.height() < 0)
        frameSize = placeholderFrameSize;
    label_video->setFrameSize(frameSize);
    label_motion->setFrameSize(frameSize);

    if (settings->isAutostartEnabled())
        start();

    if (settings->startMinimized() && settings->tray() && trayAvailable())
        trayIcon->setVisible(true);
}

WebCamWindow::~WebCamWindow()
{
    stop();
    // The session's destructor waits for its thread: a blocking camera read can
    // take longer than any fixed timeout, and a running QThread must not be destroyed.
}

bool WebCamWindow::trayAvailable() const
{
    return trayProbe->isAvailable();
}

void WebCamWindow::closeEvent(QCloseEvent* event)
{
    const QMessageBox::StandardButton answer
        = QMessageBox::warning(this, tr("Confirm Exit"), tr("Do you really want to exit?"),
            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::NoButton);
    if (answer != QMessageBox::Ok) {
        event->ignore();
        return;
    }
    QSettings settings;
    settings.setValue(QStringLiteral("mainwindow_size"), size());
    settings.setValue(QStringLiteral("mainwindow_state"), saveState(0));
    event->accept();
}

void WebCamWindow::changeEvent(QEvent* event)
{
    // Without a tray, hiding would leave no way back to the window.
    if (event->type() == QEvent::WindowStateChange && isMinimized() && Settings::instance()->tray()
        && trayAvailable()) {
        // Re-setting the flags hides the window, taking it off the screen and the task bar.
        setWindowFlags(windowFlags() & Qt::X11BypassWindowManagerHint);
        trayIcon->setVisible(true);
        event->ignore();
        return;
    }
    QMainWindow::changeEvent(event);
}

void WebCamWindow::saveImage()
{
    // Written off this thread; slot_onPictureSaved() or slot_onSaveFailed() tells how it went.
    worker.saveFrameImage();
}

void WebCamWindow::on_pbSnapshot_clicked()
{
    saveImage();
}

void WebCamWindow::on_actionSnapshot_triggered()
{
    saveImage();
}

void WebCamWindow::on_pbRecord_clicked()
{
    on_actionRecord_triggered();
}

void WebCamWindow::on_actionRecord_triggered()
{
    recording = !recording;
    showRecordingLook(recording);
    if (recording)
        worker.startRecording();
    else
        worker.stopRecording();
}

void WebCamWindow::loadSettings()
{
    Settings* settings = Settings::instance();
    const bool showMotion = settings->motionDetection() && !settings->disableDisplay();
    label_motion->setHidden(!showMotion);
    tabWidget->setCurrentIndex(0);
    tabWidget->setTabEnabled(1, showMotion);
}

void WebCamWindow::init()
{
    setWindowTitle(tr("zav webcam"));
    setWindowIconText(tr("zav webcam"));

    menubar->addMenu(new ZavHelpMenu(this));

    actionRecord->setIcon(themeIcon("media-record"));
    actionSnapshot->setIcon(themeIcon("view-preview"));
    actionQuit->setIcon(themeIcon("application-exit"));
    actionProgramSettings->setIcon(themeIcon("preferences-system"));
    actionWebcamSettings->setIcon(themeIcon("camera-web"));
    actionMotionSettings->setIcon(themeIcon("goto"));
    actionStart->setIcon(themeIcon("media-playback-start"));
    actionStop->setIcon(themeIcon("media-playback-stop"));
    pbSnapshot->setIcon(themeIcon("view-preview"));
    pbRecord->setIcon(themeIcon("media-record"));
    actionZoomOriginal->setIcon(themeIcon("zoom-original"));
    actionZoomFitBest->setIcon(themeIcon("zoom-fit-best"));

    QSettings settings;
    resize(settings.value(QStringLiteral("mainwindow_size"), defaultWindowSize).toSize());
    restoreState(settings.value(QStringLiteral("mainwindow_state")).toByteArray(), 0);

    trayIcon = new QSystemTrayIcon(themeIcon("camera-web"), this);
    trayIcon->setToolTip(tr("webcam tray tooltip"));
    trayIcon->setVisible(false);
}

void WebCamWindow::webcamSettings()
{
    WebCamSettingsDialog dialog(this);
    dialog.exec();
    loadSettings();
}

void WebCamWindow::motionSettings()
{
    MotionSettingsDialog dialog(this);
    dialog.exec();
    loadSettings();
}

void WebCamWindow::programSettings()
{
    ProgramSettingsDialog dialog(this);
    dialog.exec();
    loadSettings();
}

void WebCamWindow::start()
{
    QString maskProblem;
    CaptureConfig config = captureConfigFromSettings(*Settings::instance(), &maskProblem);
    // Without its mask the detector would watch what the user masked out.
    if (config.motionDetection && !maskProblem.isEmpty()) {
        QMessageBox::warning(this, tr("Error!"), maskProblem, QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    showStatus(tr("started"));
    // A folder that cannot take a file would fail every save: say so now, and
    // show the camera without saving on motion there.
    QDir().mkpath(config.savePath);
    const FolderCheck folder = checkSaveFolder(config.savePath);
    if (!folder.ok()) {
        config.saveOnMotion = false;
        QMessageBox::warning(this, tr("Error!"),
            tr("Cannot save into %1: %2")
                .arg(QDir(config.savePath).absolutePath(), folder.reason()),
            QMessageBox::Ok, QMessageBox::Ok);
    }
    resizePending = true;
    followUp.configure(config);
    worker.startWebcam(config);
}

void WebCamWindow::stop()
{
    showStatus(tr("stopped"));
    if (recording) {
        recording = false;
        worker.stopRecording();
    }
    worker.stopWebcam();
}

void WebCamWindow::turnControls(bool isStarted)
{
    actionStart->setEnabled(!isStarted);
    actionWebcamSettings->setEnabled(!isStarted);
    actionMotionSettings->setEnabled(!isStarted);
    actionProgramSettings->setEnabled(!isStarted);

    actionStop->setEnabled(isStarted);
    actionSnapshot->setEnabled(isStarted);
    pbSnapshot->setEnabled(isStarted);

    // Manual recording and motion detection exclude each other.
    const bool recordEnabled = isStarted && !Settings::instance()->motionDetection();
    actionRecord->setEnabled(recordEnabled);
    pbRecord->setEnabled(recordEnabled);

    if (!isStarted)
        showStatus(tr("Webcam turned off"));
}

void WebCamWindow::updateImage(const QImage& image)
{
    label_video->setImage(image);
    if (resizePending) {
        resizePending = false;
        resizeOnStart();
    }
}

void WebCamWindow::updateImageM(const QImage& image)
{
    label_motion->setImage(image);
}

void WebCamWindow::slot_onWebcamStart()
{
    turnControls(true);
}

void WebCamWindow::slot_onWebcamStop()
{
    resizePending = false;
    recording = false;
    showRecordingLook(false);
    turnControls(false);
}

void WebCamWindow::slot_onWebcamError()
{
    slot_onWebcamStop();
    QMessageBox::warning(
        this, tr("Error!"), tr("Error accessing videodevice"), QMessageBox::Ok, QMessageBox::Ok);
}

void WebCamWindow::resizeOnStart()
{
    const int oldWidth = width();
    const int oldHeight = height();
    // The layout clamps this to the minimum size, which in original size now
    // follows the frame; the second resize grows the window to it if needed.
    resize(1, 1);
    resize(oldWidth, oldHeight);
}

void WebCamWindow::slot_trayIcon_activated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::MiddleClick:
        setWindowFlags(windowFlags() & ~Qt::X11BypassWindowManagerHint);
        showNormal();
        trayIcon->setVisible(false);
        break;
    case QSystemTrayIcon::Context:
    case QSystemTrayIcon::Unknown:
        break;
    }
}

void WebCamWindow::setZoomOriginal(bool on)
{
    Settings::instance()->setZoomOriginal(on);
    label_video->setFitBest(!on);
    label_motion->setFitBest(!on);
}

void WebCamWindow::slot_onPictureSaved(const QString& path)
{
    showStatus(tr("Saved in: ") + path);
}

void WebCamWindow::slot_onRecordingStarted()
{
    recording = true;
    showRecordingLook(true);
}

void WebCamWindow::slot_onRecordingStopped(const QString& path)
{
    recording = false;
    showRecordingLook(false);
    if (!path.isEmpty())
        showStatus(tr("Saved in: ") + path);
}

void WebCamWindow::slot_onSaveFailed(const QString& path, const QString& reason)
{
    const QString text = tr("Could not save %1: %2").arg(path, reason);
    showStatus(text);
    // A lost recording must not go unnoticed behind a status line that lasts two seconds.
    if (path.endsWith(QLatin1String(".avi")))
        QMessageBox::warning(this, tr("Error!"), text, QMessageBox::Ok, QMessageBox::Ok);
}

void WebCamWindow::showRecordingLook(bool isRecording)
{
    const QIcon icon = themeIcon(isRecording ? "media-playback-stop" : "media-record");
    actionRecord->setIcon(icon);
    pbRecord->setText(isRecording ? tr("Rec Stop") : tr("Record"));
    pbRecord->setIcon(icon);
}

void WebCamWindow::showStatus(const QString& text)
{
    myStatusBar->showMessage(text, statusTimeoutMs);
}
