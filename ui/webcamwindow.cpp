// SPDX-License-Identifier: GPL-2.0-or-later
#include "webcamwindow.h"

#include "cameracontrolsdialog.h"
#include "camerareturnwatcher.h"
#include "captureconfig.h"
#include "desktopintegration.h"
#include "motionmask.h"
#include "motionsettingsdialog.h"
#include "programsettingsdialog.h"
#include "rememberedcontrols.h"
#include "savefolder.h"
#include "settings.h"
#include "systemtrayprobe.h"
#include "videodevices.h"
#include "webcamsettingsdialog.h"
#include "zavhelpmenu.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMetaType>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QTimer>

namespace {

const int statusTimeoutMs = 2000;
// Long enough to reach for the mouse after the two seconds of "Saved in".
const int folderOfferMs = 15000;
const QSize placeholderFrameSize(320, 240);

QIcon themeIcon(const char* name)
{
    return QIcon::fromTheme(QString::fromLatin1(name), QIcon());
}

/** The part of @p widget's screen that windows may cover (no panels or docks). */
QRect availableArea(const QWidget& widget)
{
    const QScreen* screen = widget.screen();
    return screen ? screen->availableGeometry() : QRect();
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
    returnWatcher = new CameraReturnWatcher(Settings::instance()->deviceSystem(), this);
    init();
    buildStatusBar();
    buildTrayMenu();
    loadSettings();
    turnControls(false);
    label_video->setMessage(tr("Press Start to show the camera"));

    connect(actionQuit, &QAction::triggered, this, &QWidget::close);
    connect(actionWebcamSettings, &QAction::triggered, this, &WebCamWindow::webcamSettings);
    connect(actionMotionSettings, &QAction::triggered, this, &WebCamWindow::motionSettings);
    connect(actionProgramSettings, &QAction::triggered, this, &WebCamWindow::programSettings);
    connect(actionStart, &QAction::triggered, this, &WebCamWindow::start);
    connect(actionStop, &QAction::triggered, this, &WebCamWindow::stop);
    connect(actionCameraControls, &QAction::triggered, this, &WebCamWindow::showCameraControls);
    connect(returnWatcher, &CameraReturnWatcher::cameraBack, this, &WebCamWindow::onCameraBack);
    connect(actionFullScreen, &QAction::toggled, this, &WebCamWindow::setFullScreen);
    connect(&worker, &WorkThread::webcamStarted, this, &WebCamWindow::onWebcamStarted);
    connect(&worker, &WorkThread::webcamStopped, this, &WebCamWindow::onWebcamStopped);
    connect(&worker, &WorkThread::webcamError, this, &WebCamWindow::onWebcamError);
    connect(&worker, &WorkThread::renderedImage, this, &WebCamWindow::updateImage);
    connect(&worker, &WorkThread::renderedImageM, this, &WebCamWindow::updateImageM);
    connect(&worker, &WorkThread::pictureSaved, this, &WebCamWindow::onPictureSaved);
    connect(&worker, &WorkThread::recordingStarted, this, &WebCamWindow::onRecordingStarted);
    connect(&worker, &WorkThread::recordingStopped, this, &WebCamWindow::onRecordingStopped);
    connect(&worker, &WorkThread::saveFailed, this, &WebCamWindow::onSaveFailed);
    connect(&worker, &WorkThread::recordingRecovered, this, [this](const QString& path) {
        showStatus(tr("Recovered a recording cut short: %1").arg(path));
    });
    connect(&worker, &WorkThread::recoveryFailed, this,
        [this](const QString& path, const QString& reason) {
            showStatus(tr("Could not recover %1: %2").arg(path, reason));
        });
    connect(&worker, &WorkThread::soundUnavailable, this, [this](const QString& reason) {
        showStatus(tr("Recording without sound: %1").arg(reason));
    });
    followUp.follow(worker);
    connect(&followUp, &SaveFollowUp::notice, this, &WebCamWindow::showStatus);
    connect(&followUp, &SaveFollowUp::problem, this, &WebCamWindow::showStatus);

    // Frames cross from the worker's thread in queued signals.
    qRegisterMetaType<QImage>("QImage");

    connect(trayIcon, &QSystemTrayIcon::activated, this, &WebCamWindow::onTrayIconActivated);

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
    Settings* settings = Settings::instance();
    settings->setMainWindowSize(size());
    settings->setMainWindowState(saveState(0));
    // The event loop may end before the store's own deferred write.
    settings->sync();
    event->accept();
}

void WebCamWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        // The window manager, too, can take the window out of full screen.
        const QSignalBlocker blocker(actionFullScreen);
        actionFullScreen->setChecked(isFullScreen());
    }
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

void WebCamWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (shownBefore || event->spontaneous())
        return;
    shownBefore = true;
    // The stored size was clamped without the title bar and borders, which
    // exist only once the window is on the screen; queued, so that the window
    // system has had its say about them.
    QTimer::singleShot(0, this, [this] {
        if (!isMaximized() && !isFullScreen())
            fitOnScreen(size());
    });
}

void WebCamWindow::saveImage()
{
    // Written off this thread; onPictureSaved() or onSaveFailed() tells how it went.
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
    // A greyed tab says what would bring it back.
    if (showMotion)
        tabWidget->setTabToolTip(1, QString());
    else if (!settings->motionDetection())
        tabWidget->setTabToolTip(1, tr("Turn on motion detection in Motion settings"));
    else
        tabWidget->setTabToolTip(1, tr("The motion view is turned off in Motion settings"));
    // Whether Record can be used follows the motion detection setting.
    updateControls();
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
    actionFullScreen->setIcon(themeIcon("view-fullscreen"));
    actionCameraControls->setIcon(themeIcon("camera-photo"));

    Settings* settings = Settings::instance();
    // A size stored on a larger monitor, or by a window that grew with a large
    // frame, must not open a window the screen cannot hold. The window's frame
    // is unknown until it is shown; showEvent() fits it again then.
    QSize stored = settings->mainWindowSize();
    const QRect available = availableArea(*this);
    if (available.isValid())
        stored = stored.boundedTo(available.size());
    resize(stored);
    restoreState(settings->mainWindowState(), 0);

    trayIcon = new QSystemTrayIcon(themeIcon("camera-web"), this);
    trayIcon->setVisible(false);
}

void WebCamWindow::buildStatusBar()
{
    // Permanent widgets, on the right: the status messages come and go on the left.
    recordingIndicator = new QWidget(this);
    recordingIndicator->setObjectName(QStringLiteral("recordingIndicator"));
    recordingIndicator->setToolTip(tr("Recording"));
    auto* layout = new QHBoxLayout(recordingIndicator);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* dot = new QLabel(QStringLiteral("\u25CF"), recordingIndicator);
    dot->setObjectName(QStringLiteral("recordingDot"));
    QPalette red = dot->palette();
    red.setColor(QPalette::WindowText, QColor(0xd0, 0x10, 0x10));
    dot->setPalette(red);
    recordingTime = new QLabel(recordingIndicator);
    recordingTime->setObjectName(QStringLiteral("recordingTime"));
    layout->addWidget(dot);
    layout->addWidget(recordingTime);
    myStatusBar->addPermanentWidget(recordingIndicator);
    recordingIndicator->hide();
    recordingClock.setInterval(1000);
    connect(&recordingClock, &QTimer::timeout, this, &WebCamWindow::showRecordingTime);

    // A link, not a button: the status bar is as tall as its tallest widget, shown or not.
    openFolderLink = new QLabel(this);
    openFolderLink->setObjectName(QStringLiteral("openFolderLink"));
    openFolderLink->setText(QStringLiteral("<a href=\"folder\">%1</a>").arg(tr("Open folder")));
    openFolderLink->setTextInteractionFlags(
        Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    myStatusBar->addPermanentWidget(openFolderLink);
    openFolderLink->hide();
    connect(openFolderLink, &QLabel::linkActivated, this, &WebCamWindow::openSaveFolder);
    folderOfferTimer.setSingleShot(true);
    folderOfferTimer.setInterval(folderOfferMs);
    connect(&folderOfferTimer, &QTimer::timeout, openFolderLink, &QWidget::hide);
}

void WebCamWindow::buildTrayMenu()
{
    auto* menu = new QMenu(this);
    QAction* show = menu->addAction(tr("Show"));
    connect(
        show, &QAction::triggered, this, [this] { onTrayIconActivated(QSystemTrayIcon::Trigger); });
    menu->addAction(actionSnapshot);
    menu->addSeparator();
    QAction* quit = menu->addAction(actionQuit->icon(), tr("Quit"));
    // A window hidden in the tray is not the last one to close, so closing it
    // alone would not end the program.
    connect(quit, &QAction::triggered, this, [this] {
        if (close())
            QCoreApplication::quit();
    });
    trayIcon->setContextMenu(menu);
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
    CaptureConfig config
        = captureConfigFromSettings(*Settings::instance(), loadMotionMask, &maskProblem);
    // Without its mask the detector would watch what the user masked out.
    if (config.motionDetection && !maskProblem.isEmpty()) {
        QMessageBox::warning(this, tr("Error!"), maskProblem, QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    showStatus(tr("started"));
    // A folder that cannot take a file would fail every save: say so now, and
    // show the camera without saving on motion there.
    QDir().mkpath(config.savePath);
    const SaveError folder = checkSaveFolder(config.savePath);
    if (folder.failed()) {
        config.saveOnMotion = false;
        QMessageBox::warning(this, tr("Error!"),
            tr("Cannot save into %1: %2").arg(QDir(config.savePath).absolutePath(), folder.text()),
            QMessageBox::Ok, QMessageBox::Ok);
    }
    resizePending = true;
    runDelivered = false;
    followUp.configure(config);
    worker.startWebcam(config);
    updateTrayToolTip();
}

void WebCamWindow::stop()
{
    stopWaiting();
    showStatus(tr("stopped"));
    if (recording) {
        recording = false;
        worker.stopRecording();
    }
    worker.stopWebcam();
}

void WebCamWindow::turnControls(bool isStarted)
{
    cameraOn = isStarted;
    // Waiting for a lost camera is a run of its own, which Stop ends.
    actionStart->setEnabled(!isStarted && !waitingForCamera);
    actionStop->setEnabled(isStarted || waitingForCamera);
    updateControls();

    if (!isStarted)
        showStatus(tr("Webcam turned off"));
    updateTrayToolTip();
}

void WebCamWindow::updateControls()
{
    // The settings are the session's configuration, fixed for a run.
    const QString stopFirst = tr("Stop the camera to change settings");
    for (QAction* action : { actionWebcamSettings, actionMotionSettings, actionProgramSettings })
        enableOrExplain(action, !cameraOn && !waitingForCamera, stopFirst);

    const QString startFirst = tr("Start the camera first");
    enableOrExplain(actionSnapshot, cameraOn, startFirst);
    enableOrExplain(pbSnapshot, cameraOn, startFirst);

    // Manual recording and motion detection exclude each other. Starting the
    // camera would not help then, so that hint comes first.
    const bool motionDetection = Settings::instance()->motionDetection();
    const QString recordWhyNot = motionDetection
        ? tr("Turn off motion detection in Motion settings to record by hand")
        : startFirst;
    const bool recordEnabled = cameraOn && !motionDetection;
    enableOrExplain(actionRecord, recordEnabled, recordWhyNot);
    enableOrExplain(pbRecord, recordEnabled, recordWhyNot);
}

template <typename Control>
void WebCamWindow::enableOrExplain(Control* control, bool enabled, const QString& whyDisabled)
{
    // The tips a control has while usable are the ones it was built with.
    auto normal = normalTips.find(control);
    if (normal == normalTips.end())
        normal = normalTips.insert(control, { control->toolTip(), control->statusTip() });

    control->setEnabled(enabled);
    control->setToolTip(enabled ? normal->toolTip : whyDisabled);
    control->setStatusTip(enabled ? normal->statusTip : whyDisabled);
}

void WebCamWindow::updateImage(const QImage& image)
{
    // The camera that was waited for gives pictures again.
    if (waitingForCamera)
        stopWaiting();
    runDelivered = true;
    label_video->setImage(image);
    label_video->setMessage(QString());
    // A hidden window (in the tray, or not shown yet) has no laid-out geometry
    // to measure; it fits itself to the first frame it gets while visible.
    if (resizePending && isVisible()) {
        resizePending = false;
        resizeOnStart();
    }
}

void WebCamWindow::updateImageM(const QImage& image)
{
    label_motion->setImage(image);
}

void WebCamWindow::onWebcamStarted()
{
    turnControls(true);
    applyCameraControls();
}

void WebCamWindow::onWebcamStopped()
{
    resizePending = false;
    showNotRecording();
    turnControls(false);
    if (!label_video->hasImage())
        label_video->setMessage(tr("Press Start to show the camera"));
}

void WebCamWindow::onWebcamError()
{
    const int device = worker.config().deviceNumber;
    // A camera that gave pictures and stopped was unplugged, or its cable was.
    const bool delivered = runDelivered;
    runDelivered = false;
    if (delivered || waitingForCamera) {
        waitForCamera(device, delivered);
        return;
    }
    onWebcamStopped();
    // The run has let the camera go, so only another program can hold it now.
    const bool busy = probeCameraNode(videoDevicePath(device), Settings::instance()->deviceSystem())
        == CameraNodeState::Busy;
    const QString text
        = busy ? tr("The camera is in use by another program") : tr("Error accessing videodevice");
    if (!label_video->hasImage())
        label_video->setMessage(text);
    QMessageBox::warning(this, tr("Error!"), text, QMessageBox::Ok, QMessageBox::Ok);
}

void WebCamWindow::waitForCamera(int deviceNumber, bool lookNow)
{
    waitingForCamera = true;
    resizePending = false;
    showNotRecording();
    turnControls(false);
    const QString lost = tr("The camera was lost; waiting for it to come back");
    label_video->setDimmed(true);
    label_motion->setDimmed(true);
    label_video->setMessage(lost);
    showStatus(lost);
    // Nothing may hold the node of a camera that is gone, or its driver could not leave.
    if (controlsDialog)
        controlsDialog->releaseCamera(tr("The camera is not connected."));
    updateTrayToolTip();
    returnWatcher->waitFor(camera, deviceNumber, lookNow);
}

void WebCamWindow::stopWaiting()
{
    if (!waitingForCamera)
        return;
    waitingForCamera = false;
    returnWatcher->stop();
    label_video->setDimmed(false);
    label_motion->setDimmed(false);
    label_video->setMessage(QString());
    updateTrayToolTip();
}

void WebCamWindow::onCameraBack(int deviceNumber)
{
    showStatus(tr("The camera is back"));
    // The run goes on as it was, on whatever node the camera has now.
    CaptureConfig config = worker.config();
    config.deviceNumber = deviceNumber;
    runDelivered = false;
    worker.startWebcam(config);
}

void WebCamWindow::resizeOnStart()
{
    if (isMaximized() || isFullScreen())
        return;
    if (!actionZoomOriginal->isChecked()) {
        fitOnScreen(size());
        return;
    }
    // Grow by what the view lacks to show the whole frame unscrolled. The
    // layout may hand part of the growth to the space above the buttons, so
    // measure again; it settles within a few rounds. Both tabs' views have the
    // same size, but only the current one is laid out.
    auto* view = tabWidget->currentIndex() == 1 ? scrollMotion : scrollVideo;
    const int border = 2 * view->frameWidth();
    const QSize needed = label_video->minimumSize() + QSize(border, border);
    const QRect available = availableArea(*this);
    if (available.isValid()) {
        // The view is as large as it can be when the window's frame fills the screen.
        const QSize largestView = view->size() + available.size() - frameGeometry().size();
        if (needed.width() > largestView.width() || needed.height() > largestView.height()) {
            // The user's stored choice stays: a smaller picture opens in original size again.
            {
                const QSignalBlocker blocker(actionZoomOriginal);
                actionZoomFitBest->setChecked(true);
            }
            label_video->setFitBest(true);
            label_motion->setFitBest(true);
            fitOnScreen(size());
            return;
        }
    }
    for (int round = 0; round < 3; ++round) {
        const QSize lacking = (needed - view->size()).expandedTo(QSize(0, 0));
        const QSize before = size();
        fitOnScreen(before + lacking);
        // Done when nothing lacks, or when the screen allows no more.
        if (size() == before)
            break;
    }
}

void WebCamWindow::fitOnScreen(const QSize& wanted)
{
    const QRect available = availableArea(*this);
    if (!available.isValid()) {
        resize(wanted);
        return;
    }
    // Title bar and borders, as far as the window manager has told them.
    const QSize decoration = frameGeometry().size() - size();
    const QSize fitted = wanted.boundedTo(available.size() - decoration);
    resize(fitted);

    QRect frame(frameGeometry().topLeft(), fitted + decoration);
    if (frame.right() > available.right())
        frame.moveRight(available.right());
    if (frame.bottom() > available.bottom())
        frame.moveBottom(available.bottom());
    if (frame.left() < available.left())
        frame.moveLeft(available.left());
    if (frame.top() < available.top())
        frame.moveTop(available.top());
    if (frame.topLeft() != frameGeometry().topLeft())
        move(frame.topLeft());
}

void WebCamWindow::onTrayIconActivated(QSystemTrayIcon::ActivationReason reason)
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

void WebCamWindow::onPictureSaved(const QString& path, const MotionSummary& motion)
{
    if (motion.isEmpty())
        showStatus(tr("Saved in: ") + path);
    else
        showStatus(tr("Saved in: ") + path + QStringLiteral("  ") + motionSummaryText(motion));
    offerFolder(path);
}

void WebCamWindow::onRecordingStarted()
{
    recording = true;
    showRecordingLook(true);
    recordingSince.start();
    showRecordingTime();
    recordingIndicator->show();
    recordingClock.start();
    updateTrayToolTip();
}

void WebCamWindow::onRecordingStopped(const QString& path)
{
    showNotRecording();
    updateTrayToolTip();
    if (!path.isEmpty()) {
        showStatus(tr("Saved in: ") + path);
        offerFolder(path);
    }
}

void WebCamWindow::onSaveFailed(const QString& path, const QString& reason)
{
    const QString text = tr("Could not save %1: %2").arg(path, reason);
    showStatus(text);
    // A lost recording must not go unnoticed behind a status line that lasts two seconds.
    if (path.endsWith(QLatin1String(".avi")))
        QMessageBox::warning(this, tr("Error!"), text, QMessageBox::Ok, QMessageBox::Ok);
}

void WebCamWindow::showNotRecording()
{
    recording = false;
    showRecordingLook(false);
    recordingIndicator->hide();
    recordingClock.stop();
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

QString WebCamWindow::cameraPath() const
{
    if (cameraOn)
        return videoDevicePath(worker.config().deviceNumber);
    // As the next start would choose it.
    Settings* settings = Settings::instance();
    const QString stored = videoDevicePath(settings->deviceNumber());
    return settings->deviceSystem().exists(stored) ? stored : videoDevicePath(0);
}

void WebCamWindow::applyCameraControls()
{
    const QString path = cameraPath();
    const RememberedControls outcome = applyRememberedControls(*Settings::instance(), path);
    camera = outcome.camera;
    QStringList refusals;
    for (const ControlRefusal& refusal : outcome.refused)
        refusals << refusalText(refusal);
    if (!refusals.isEmpty())
        showStatus(refusals.join(QStringLiteral("; ")));
    // The open window shows what the camera holds now.
    if (controlsDialog)
        controlsDialog->showCamera(path);
}

void WebCamWindow::showCameraControls()
{
    if (!controlsDialog) {
        controlsDialog = new CameraControlsDialog(this);
        // It holds a node of the camera only while it is open.
        controlsDialog->setAttribute(Qt::WA_DeleteOnClose);
        controlsDialog->showCamera(cameraPath());
    }
    controlsDialog->show();
    controlsDialog->raise();
    controlsDialog->activateWindow();
}

void WebCamWindow::setFullScreen(bool on)
{
    if (on == isFullScreen())
        return;
    if (on) {
        stateBeforeFullScreen = windowState();
        showFullScreen();
    } else if (stateBeforeFullScreen & Qt::WindowMaximized) {
        showMaximized();
    } else {
        showNormal();
    }
}

void WebCamWindow::updateTrayToolTip()
{
    QString doing;
    if (waitingForCamera)
        doing = tr("zav-videocamera: waiting for %1 to come back")
                    .arg(videoDevicePath(worker.config().deviceNumber));
    else if (!cameraOn)
        doing = tr("zav-videocamera: camera off");
    else if (worker.isRecording())
        doing = tr("zav-videocamera: recording %1").arg(cameraPath());
    else
        doing = tr("zav-videocamera: watching %1").arg(cameraPath());
    trayIcon->setToolTip(doing);
}

void WebCamWindow::showRecordingTime()
{
    const qint64 seconds = recordingSince.elapsed() / 1000;
    recordingTime->setText(QStringLiteral("%1:%2:%3")
                               .arg(seconds / 3600)
                               .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                               .arg(seconds % 60, 2, 10, QLatin1Char('0')));
}

void WebCamWindow::offerFolder(const QString& savedFile)
{
    savedFolder = QFileInfo(savedFile).absolutePath();
    openFolderLink->setToolTip(tr("Show %1 in the file manager").arg(savedFolder));
    openFolderLink->show();
    folderOfferTimer.start();
}

void WebCamWindow::openSaveFolder()
{
    if (!Settings::instance()->desktopIntegration().openFolder(savedFolder))
        showStatus(tr("Could not open %1").arg(savedFolder));
}
