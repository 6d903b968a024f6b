#include "workthread.h"

#include "capturetimer.h"
#include "frameconversion.h"
#include "motiondetector.h"
#include "opencvlog.h"
#include "settings.h"
#include "smartdelay.h"
#include "videodevices.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QTime>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

// A camera that has delivered nothing for this long is taken as gone (unplugged).
constexpr qint64 readFailureLimitMs = 3000;
// How often a worker waiting for the owner's thread looks at the stop flag.
constexpr int handOverPollMs = 20;
constexpr int defaultLimitFps = 25;
constexpr int defaultCaptureImageDelay = 1;
// Footage positions are sums of frame durations; a deadline that falls on a
// frame must not be missed by a rounding error.
constexpr double footageTolerance = 1e-6;

} // namespace

// The worker's locks are standard mutexes rather than QMutex: they behave the
// same here, and thread checkers see them (QMutex's waiting path lives inside
// QtCore, where such tools cannot follow it).
struct WorkThread::Private
{
    std::atomic_bool stopRequested { false };
    std::unique_ptr<cv::VideoWriter> writer;
    cv::Size writerSize; // guarded by mutex
    cv::Mat resized; // guarded by mutex
    // Changed under mutex; run() also reads it unlocked for its pacing decision.
    std::atomic_bool recording { false };
    std::mutex mutex;
    std::unique_ptr<FrameSource> capture;

    // frame and frameImage are replaced together under pictureMutex, so the owner's
    // thread always saves a picture and a frame of the same step.
    std::mutex pictureMutex;
    QImage frameImage;
    cv::Mat frame;
    // The worker reads into this buffer; it swaps places with frame once the
    // step's picture is ready.
    cv::Mat incoming;

    QImage motionImage;
    cv::Mat motionView;
    MotionDetector detector;

    // Configuration: written by the owner's thread, read once per frame by the worker.
    std::atomic<QRgb> historyColor { 0 };
    std::atomic_bool historyColorValid { false };
    std::atomic_int limitFps { defaultLimitFps };
    std::atomic_bool flip { false };
    std::atomic_bool timestampEnabled { false };
    std::atomic_bool disableDisplay { false };
    std::atomic_bool motionDetection { false };
    std::atomic_int detectionThreshold { 0 };
    std::atomic_bool showGlobalMarker { false };
    std::atomic_bool showComponentMarkers { false };
    std::atomic_int deviceNumber { 0 };
    std::atomic_int recordedWidth { -1 };
    std::atomic_int recordedHeight { -1 };
    std::atomic_int captureImageDelay { defaultCaptureImageDelay };
    QString savePath; // guarded by mutex

    // Frame rate of a file's footage, for its recordings; 0 for live sources.
    std::atomic<double> footageFps { 0.0 };

    // CaptureTimer on the footage clock of a non-live run.
    mutable std::mutex timerMutex;
    bool readingFootage = false; // guarded by timerMutex
    double footagePosition = 0.0; // guarded by timerMutex
    CaptureTimer* footageTimer = nullptr; // guarded by timerMutex
    double footageDeadline = 0.0; // guarded by timerMutex

    std::atomic_int lastFrameWidth { 0 };
    std::atomic_int lastFrameHeight { 0 };
    int recordingsOpened = 0; // guarded by mutex

    // Whether a run is under way, as far as stopWebcam() is concerned. Cleared by
    // the worker itself as its last act, so a stop that comes after it is not
    // left behind for the next start.
    std::mutex stateMutex;
    bool active = false;
    FrameSourceFactory factory; // guarded by stateMutex

    // The motion clock of live sources: seconds since construction.
    QElapsedTimer clock;
    bool liveClock = true;
    bool pendingFrame = false;
    bool lastReadFailed = false;
    QElapsedTimer failingSince;
    enum class Ending
    {
        None,
        Error,
        Finished
    };
    Ending ending = Ending::None;

    // Hand-over of a motion() signal from a non-live source to the owner's thread.
    std::mutex handOverMutex;
    std::condition_variable handOverDone;
    quint64 handOverTicket = 0; // guarded by handOverMutex
    quint64 handedOverTicket = 0; // guarded by handOverMutex

    // The frame is written at the size the file was opened with: a camera may
    // deliver another size than the one asked for, and OpenCV's writer drops
    // every frame that does not match. Called with mutex held.
    void writeToRecording(const cv::Mat& image)
    {
        if (image.size() == writerSize) {
            writer->write(image);
            return;
        }
        cv::resize(image, resized, writerSize, 0, 0, cv::INTER_AREA);
        writer->write(resized);
    }

    double now() const
    {
        if (!liveClock && capture)
            return capture->position();
        return static_cast<double>(clock.nsecsElapsed()) / 1e9;
    }
};

WorkThread::WorkThread(QObject* parent)
    : QThread(parent)
    , d(std::make_unique<Private>())
{
    silenceOpenCvLog();
    d->clock.start();
    d->detector.setLastMotionTime(0.0);
}

WorkThread::~WorkThread()
{
    // Destroying a QThread that still runs aborts the process; a camera read can
    // outlast the owner's bounded wait, so finish here.
    {
        std::lock_guard<std::mutex> lock(d->stateMutex);
        if (d->active)
            d->stopRequested = true;
    }
    wait();
}

void WorkThread::startWebcam()
{
    loadSettings();
    launch();
}

void WorkThread::startSpy(int deviceNumber, int threshold)
{
    d->deviceNumber = deviceNumber;
    d->timestampEnabled = true;
    d->disableDisplay = true;
    d->motionDetection = true;
    d->showGlobalMarker = false;
    d->showComponentMarkers = false;
    d->flip = false;
    d->detectionThreshold = threshold;
    // The user's frame rate and motion interval apply to spy runs as well.
    Settings* settings = Settings::instance();
    const int fps = settings->limitFps();
    if (fps >= 1)
        d->limitFps = fps;
    d->captureImageDelay = settings->captureImageDelay();
    launch();
}

void WorkThread::stopWebcam()
{
    {
        std::lock_guard<std::mutex> lock(d->stateMutex);
        if (d->active)
            d->stopRequested = true;
    }
    emit webcamStopped();
}

void WorkThread::launch()
{
    std::unique_lock<std::mutex> lock(d->stateMutex);
    if (d->active && !d->stopRequested)
        return;
    lock.unlock();
    // A run that is ending (stop requested, or past its loop) finishes first, so
    // that this start is not swallowed by it.
    wait();
    lock.lock();
    d->active = true;
    d->stopRequested = false;
    lock.unlock();
    start(QThread::NormalPriority);
}

void WorkThread::loadSettings()
{
    Settings* settings = Settings::instance();
    const QColor colour(Qt::blue);
    d->historyColor = colour.rgb();
    d->historyColorValid = true;
    d->limitFps = settings->limitFps();
    d->timestampEnabled = settings->timestamp();
    d->flip = settings->flip();
    d->disableDisplay = settings->disableDisplay();
    d->motionDetection = settings->motionDetection();
    d->detectionThreshold = settings->detectionThreshold();
    d->showGlobalMarker = settings->showGlobalMarker();
    d->showComponentMarkers = settings->showComponentMarkers();
    int device = settings->deviceNumber();
    const QSize size = settings->recordedVideoSize();
    d->recordedWidth = size.width();
    d->recordedHeight = size.height();
    if (!settings->deviceSystem().exists(videoDevicePath(device)))
        device = 0;
    d->deviceNumber = device;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->savePath = settings->savePath();
    }
    d->captureImageDelay = settings->captureImageDelay();
}

void WorkThread::setFrameSourceFactory(FrameSourceFactory factory)
{
    std::lock_guard<std::mutex> lock(d->stateMutex);
    d->factory = std::move(factory);
}

void WorkThread::setSavePath(const QString& path)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->savePath = path;
}

int WorkThread::recordingsOpened() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->recordingsOpened;
}

void WorkThread::endRun()
{
    std::lock_guard<std::mutex> lock(d->stateMutex);
    d->active = false;
    d->stopRequested = false;
}

void WorkThread::run()
{
    Private& p = *d;
    p.ending = Private::Ending::None;
    p.pendingFrame = false;
    p.lastReadFailed = false;
    p.failingSince.invalidate();

    if (!p.capture || !p.capture->isOpened()) {
        FrameSourceFactory factory;
        {
            std::lock_guard<std::mutex> lock(p.stateMutex);
            factory = p.factory;
        }
        const int device = p.deviceNumber;
        p.capture = factory ? factory(device) : makeCameraSource(device);
        if (p.capture)
            p.capture->open(QSize(p.recordedWidth, p.recordedHeight), p.limitFps);
    }
    if (!p.capture || !p.capture->isOpened()) {
        p.capture.reset();
        endRun();
        emit webcamError();
        return;
    }

    // A file is timed by its own position, so analysing it gives the same result
    // however fast it runs. The history holds times of one clock only.
    const bool live = p.capture->isLive();
    if (!live) {
        p.detector.reset();
        p.detector.setLastMotionTime(0.0);
    } else if (!p.liveClock) {
        p.detector.reset();
        p.detector.setLastMotionTime(static_cast<double>(p.clock.nsecsElapsed()) / 1e9);
    }
    p.liveClock = live;
    p.footageFps = live ? 0.0 : p.capture->frameRate();
    {
        std::lock_guard<std::mutex> lock(p.timerMutex);
        p.readingFootage = !live;
        p.footagePosition = 0.0;
    }

    emit webcamStarted();

    if (!p.capture->read(p.incoming) || p.incoming.empty()) {
        releaseFootageTimer();
        p.capture->release();
        p.capture.reset();
        endRun();
        emit webcamError();
        return;
    }
    // The frame that proved the source works is the first one shown.
    p.pendingFrame = true;

    SmartDelay delay(p.limitFps);
    while (!p.stopRequested) {
        captureLoop();
        if (p.ending != Private::Ending::None)
            break;
        // Cameras pace themselves while recording; a failing one must not spin.
        const bool pause = p.lastReadFailed || (live && !p.recording);
        if (pause)
            QThread::msleep(static_cast<unsigned long>(delay.remaining()));
    }

    stopRecording();
    releaseFootageTimer();
    p.capture->release();
    p.capture.reset();
    const Private::Ending ending = p.ending;
    endRun();
    if (ending == Private::Ending::Error)
        emit webcamError();
    else if (ending == Private::Ending::Finished)
        emit sourceFinished();
}

void WorkThread::captureLoop()
{
    Private& p = *d;
    if (!p.capture || !p.capture->isOpened())
        return;
    if (p.pendingFrame) {
        p.pendingFrame = false;
    } else if (!p.capture->read(p.incoming) || p.incoming.empty()) {
        p.lastReadFailed = true;
        if (!p.capture->isLive() && p.capture->atEnd()) {
            p.ending = Private::Ending::Finished;
            return;
        }
        if (!p.failingSince.isValid())
            p.failingSince.start();
        else if (p.failingSince.elapsed() >= readFailureLimitMs)
            p.ending = Private::Ending::Error;
        return;
    }
    p.lastReadFailed = false;
    p.failingSince.invalidate();
    p.lastFrameWidth = p.incoming.cols;
    p.lastFrameHeight = p.incoming.rows;

    try {
        if (!p.capture->isLive()) {
            {
                std::lock_guard<std::mutex> lock(p.timerMutex);
                p.footagePosition = p.capture->position();
            }
            // Before this frame is written: a recording that ends here ends
            // exactly its interval after the motion that last extended it.
            expireFootageTimer();
        }
        {
            std::lock_guard<std::mutex> lock(p.mutex);
            if (p.recording && p.writer)
                p.writeToRecording(p.incoming);
        }

        const bool flip = p.flip;
        QImage image = toQImage(p.incoming, flip);
        if (image.isNull())
            return;
        if (p.timestampEnabled)
            drawTimestamp(image);
        {
            std::lock_guard<std::mutex> lock(p.pictureMutex);
            cv::swap(p.frame, p.incoming);
            p.frameImage = image;
        }
        emit renderedImage(image);

        if (!p.motionDetection)
            return;
        if (p.motionView.empty())
            p.motionView = cv::Mat::zeros(p.frame.rows, p.frame.cols, CV_8UC3);
        MotionDetector::Drawing drawing;
        drawing.disableDisplay = p.disableDisplay;
        drawing.showGlobalMarker = p.showGlobalMarker;
        drawing.showComponentMarkers = p.showComponentMarkers;
        if (p.historyColorValid)
            drawing.historyColor = QColor::fromRgb(p.historyColor);
        const bool moved = p.detector.detect(
            p.frame, p.motionView, p.detectionThreshold, p.now(), p.captureImageDelay, drawing);
        if (moved) {
            if (p.capture->isLive())
                emit motion();
            else
                handOverMotion();
        }
        if (!drawing.disableDisplay) {
            p.motionImage = toQImage(p.motionView, flip);
            emit renderedImageM(p.motionImage);
        }
    } catch (const cv::Exception&) {
        // A frame OpenCV cannot process is skipped like one that could not be read.
    }
}

bool WorkThread::handOver()
{
    Private& p = *d;
    quint64 ticket;
    {
        std::lock_guard<std::mutex> lock(p.handOverMutex);
        ticket = ++p.handOverTicket;
    }
    // Queued behind whatever the worker has just posted to the owner's thread, so
    // it runs once the owner has handled that. Tickets only grow, so a call left
    // over from an abandoned wait never answers a later one.
    QMetaObject::invokeMethod(
        this,
        [&p, ticket] {
            {
                std::lock_guard<std::mutex> lock(p.handOverMutex);
                p.handedOverTicket = std::max(p.handedOverTicket, ticket);
            }
            p.handOverDone.notify_all();
        },
        Qt::QueuedConnection);
    bool handedOver = false;
    // Short steps: an owner blocked in wait() never runs the call, but it has asked to stop.
    std::unique_lock<std::mutex> lock(p.handOverMutex);
    while (!handedOver && !p.stopRequested)
        handedOver = p.handOverDone.wait_for(lock, std::chrono::milliseconds(handOverPollMs),
            [&p, ticket] { return p.handedOverTicket >= ticket; });
    return handedOver;
}

void WorkThread::handOverMotion()
{
    Private& p = *d;
    // Looked at before the signal goes out: the owner may start a recording the
    // moment it is emitted.
    bool hadWriter;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        hadWriter = p.writer != nullptr;
    }
    emit motion();
    // The owner's slots for this motion run while the worker waits: a picture
    // saved there shows this frame, and a recording started there begins with it.
    if (!handOver())
        return;
    std::lock_guard<std::mutex> lock(p.mutex);
    if (!hadWriter && p.recording && p.writer)
        p.writeToRecording(p.frame);
}

void WorkThread::expireFootageTimer()
{
    Private& p = *d;
    CaptureTimer* timer = nullptr;
    {
        std::lock_guard<std::mutex> lock(p.timerMutex);
        if (p.footageTimer && p.footagePosition >= p.footageDeadline - footageTolerance) {
            timer = p.footageTimer;
            p.footageTimer = nullptr;
        }
    }
    if (!timer)
        return;
    QMetaObject::invokeMethod(timer, &CaptureTimer::expireOnFootage, Qt::QueuedConnection);
    handOver();
}

void WorkThread::releaseFootageTimer()
{
    Private& p = *d;
    CaptureTimer* timer = nullptr;
    {
        std::lock_guard<std::mutex> lock(p.timerMutex);
        p.readingFootage = false;
        std::swap(timer, p.footageTimer);
    }
    // The footage has ended (or the run was stopped): whatever the timer was to
    // end ends with it.
    if (timer)
        QMetaObject::invokeMethod(timer, &CaptureTimer::expireOnFootage, Qt::QueuedConnection);
}

bool WorkThread::armFootageTimer(CaptureTimer* timer, int msec)
{
    Private& p = *d;
    std::lock_guard<std::mutex> lock(p.timerMutex);
    if (!p.readingFootage)
        return false;
    p.footageTimer = timer;
    p.footageDeadline = p.footagePosition + msec / 1000.0;
    return true;
}

void WorkThread::disarmFootageTimer(CaptureTimer* timer)
{
    Private& p = *d;
    std::lock_guard<std::mutex> lock(p.timerMutex);
    if (p.footageTimer == timer)
        p.footageTimer = nullptr;
}

int WorkThread::footageTimeLeft(const CaptureTimer* timer) const
{
    const Private& p = *d;
    std::lock_guard<std::mutex> lock(p.timerMutex);
    if (p.footageTimer != timer)
        return 0;
    return std::max(0, qRound((p.footageDeadline - p.footagePosition) * 1000.0));
}

void WorkThread::startRecording()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (d->recording)
        return;
    d->recording = true;
    if (d->writer)
        return;
    QSize size = Settings::instance()->recordedVideoSize();
    if (size.width() < 0 || size.height() < 0)
        size = QSize(d->lastFrameWidth, d->lastFrameHeight);
    // A file's footage is recorded at its own rate, so the recording lasts as long as the footage.
    const double fps
        = d->footageFps > 0.0 ? d->footageFps.load() : static_cast<double>(d->limitFps);
    try {
        const cv::Size frameSize(size.width(), size.height());
        auto writer = std::make_unique<cv::VideoWriter>(recordingFileName().toStdString(),
            cv::CAP_FFMPEG, cv::VideoWriter::fourcc('X', 'V', 'I', 'D'), fps, frameSize, true);
        if (writer->isOpened()) {
            d->writer = std::move(writer);
            d->writerSize = frameSize;
            ++d->recordingsOpened;
        }
    } catch (const cv::Exception&) {
        // Stays requested without a file, like any writer that did not open.
    }
}

void WorkThread::stopRecording()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    if (!d->recording)
        return;
    d->recording = false;
    d->writer.reset();
}

QByteArray WorkThread::recordingFileName() const
{
    QDir dir(d->savePath);
    if (!dir.exists())
        QDir().mkpath(d->savePath); // relative to the working directory, like the folder itself
    const QTime time = QTime::currentTime();
    const QDate date = QDate::currentDate();
    const QString base = QStringLiteral("vid") + date.toString(QStringLiteral("MMdd"))
        + QLatin1Char('T') + time.toString(QStringLiteral("hhmmss"));
    // The name has one-second resolution and no year: count up rather than
    // overwrite an earlier recording.
    QString name = base + QStringLiteral(".avi");
    for (int n = 1; dir.exists(name); ++n)
        name = base + QLatin1Char('-') + QString::number(n) + QStringLiteral(".avi");
    return dir.absoluteFilePath(name).toLocal8Bit();
}

bool WorkThread::saveFrameImage(const QString& fileName)
{
    QImage picture;
    {
        std::lock_guard<std::mutex> lock(d->pictureMutex);
        if (d->motionDetection && d->disableDisplay) {
            d->frameImage = toQImage(d->frame, d->flip);
            drawTimestamp(d->frameImage);
        }
        picture = d->frameImage;
    }
    if (picture.isNull())
        return false;
    return picture.save(fileName);
}
