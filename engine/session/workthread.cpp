#include "workthread.h"

#include "capturedframe.h"
#include "frameconversion.h"
#include "latestpicture.h"
#include "motiondetector.h"
#include "motionmask.h"
#include "motionpolicy.h"
#include "opencvlog.h"
#include "picturewriter.h"
#include "preroll.h"
#include "savefilesystem.h"
#include "savefolder.h"
#include "savenames.h"
#include "smartdelay.h"
#include "videorecorder.h"
#include "videosink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <opencv2/core.hpp>
#include <optional>
#include <set>

namespace {

void makeFolder(const QString& path)
{
    // A missing folder is made where it is named, relative to the working
    // directory; one that cannot be made shows as a failed save.
    if (!QDir(path).exists())
        QDir().mkpath(path);
}

} // namespace

struct WorkThread::Private
{
    // Owner's side. stateMutex guards the run's state and the counters' texts.
    mutable std::mutex stateMutex;
    bool active = false; // a run is under way (cleared by the run as its last act)
    std::atomic_bool stopRequested { false };
    CaptureConfig config;
    FrameSourceFactory factory;
    QString lastFailure;

    // Requests from the owner, taken by the run at its next step.
    // One request is handled per frame, so a recording started and stopped in
    // quick succession still holds a frame.
    std::mutex requestMutex;
    std::deque<bool> recordRequests; // true: start, false: stop

    LatestPicture display;
    LatestPicture motionPicture;

    std::atomic<qint64> framesRead { 0 };
    std::atomic<qint64> sourceFrameCount { 0 };
    std::atomic_int picturesSaved { 0 };
    std::atomic_int recordingsSaved { 0 };
    std::atomic_int savesFailed { 0 };

    // Each kind of save failure (by errno) is reported once until a save succeeds again.
    std::set<int> failuresShown; // guarded by stateMutex

    SaveFileSystem* fileSystem = &SaveFileSystem::real();
    // Pictures are encoded and written on its own thread, never on the owner's
    // or the capture thread.
    std::unique_ptr<PictureWriter> pictureWriter;

    // The run's own state: only the capture thread touches it.
    std::unique_ptr<FrameSource> source;
    MotionDetector detector;
    MotionPolicy policy;
    PreRoll preRoll;
    // Converted on demand: the detector takes its grey picture, pictures and recordings BGR.
    CapturedFrame frame;
    cv::Mat motionView;
    // Buffers of the pictures shared with the view, used again once it lets go of them.
    mutable PicturePool pictures;
    PicturePool motionPictures;
    QElapsedTimer clock;
    std::unique_ptr<VideoRecorder> recorder;
    // Written by the capture thread, read by the owner (isRecording()).
    std::atomic_bool recording { false };
    // A file's recording follows the footage's own times: each frame is
    // written for as long as it lasts at the recording's rate.
    double recordingStart = 0.0;
    double recordingFps = 0.0;
    qint64 framesRecorded = 0;
    cv::Mat previousFrame;
    bool live = true;
    bool lastReadFailed = false;
    QElapsedTimer failingSince;

    enum class Ending
    {
        None,
        Lost,
        Finished,
    };

    // The steps of a run, in the capture thread.
    bool openSource(WorkThread& q, const CaptureConfig& config);
    Ending loop(WorkThread& q, const CaptureConfig& config);
    bool readFrame(const CaptureConfig& config, Ending& ending);
    double now() const;
    void step(WorkThread& q, const CaptureConfig& config);
    void act(WorkThread& q, const CaptureConfig& config, MotionPolicy::Action action, double t,
        QImage& picture);
    std::optional<bool> takeRecordRequest();
    void handleRecordRequest(
        WorkThread& q, const CaptureConfig& config, const std::optional<bool>& request);
    void openRecording(WorkThread& q, const CaptureConfig& config);
    void closeRecording(WorkThread& q);
    void writeFrame(const cv::Mat& image, double time);
    void writeTimed(const cv::Mat& image, double time);
    QImage picture(const CaptureConfig& config, double t) const;
    void savePicture(const CaptureConfig& config, const QImage& picture, const QString& baseName,
        bool waitForRoom);
    void makeWriters(WorkThread& q);
    void reportSaved();
    void reportFailure(WorkThread& q, const QString& path, const QString& reason, int errorNumber);
    void publish(WorkThread& q, LatestPicture& slot, const QImage& picture);
};

WorkThread::WorkThread(QObject* parent)
    : QThread(parent)
    , d(std::make_unique<Private>())
{
    silenceOpenCvLog();
    d->makeWriters(*this);
}

WorkThread::~WorkThread()
{
    // Destroying a QThread that still runs aborts the process, and a camera read
    // can block for longer than any fixed wait: end the run, then wait for it.
    d->stopRequested = true;
    wait();
    d->pictureWriter->waitForIdle();
}

void WorkThread::startWebcam(const CaptureConfig& config)
{
    {
        std::lock_guard<std::mutex> lock(d->stateMutex);
        d->config = config;
    }
    launch();
}

void WorkThread::startSpy(CaptureConfig config)
{
    config.timestamp = true;
    config.publishFrames = false;
    config.motionDetection = true;
    config.showMotionView = false;
    config.showGlobalMarker = false;
    config.showComponentMarkers = false;
    config.flip = false;
    config.saveOnMotion = true;
    startWebcam(config);
}

void WorkThread::stopWebcam()
{
    {
        std::lock_guard<std::mutex> lock(d->stateMutex);
        if (d->active)
            d->stopRequested = true;
    }
    d->display.take();
    d->motionPicture.take();
    emit webcamStopped();
}

void WorkThread::launch()
{
    // A run that is ending finishes first, so this start is not swallowed by it.
    if (isRunning()) {
        d->stopRequested = true;
        wait();
    }
    {
        std::lock_guard<std::mutex> lock(d->stateMutex);
        d->active = true;
        d->stopRequested = false;
    }
    d->display.clear();
    d->motionPicture.clear();
    start(QThread::NormalPriority);
}

void WorkThread::startRecording()
{
    std::lock_guard<std::mutex> lock(d->requestMutex);
    d->recordRequests.push_back(true);
}

void WorkThread::stopRecording()
{
    std::lock_guard<std::mutex> lock(d->requestMutex);
    d->recordRequests.push_back(false);
}

void WorkThread::setFrameSourceFactory(FrameSourceFactory factory)
{
    std::lock_guard<std::mutex> lock(d->stateMutex);
    d->factory = std::move(factory);
}

void WorkThread::waitForPictures()
{
    d->pictureWriter->waitForIdle();
}

void WorkThread::setSaveFileSystem(SaveFileSystem& fileSystem)
{
    // Only between runs: the run's recorder and the writer's queue use it.
    wait();
    d->pictureWriter->waitForIdle();
    d->fileSystem = &fileSystem;
    d->makeWriters(*this);
}

CaptureConfig WorkThread::config() const
{
    std::lock_guard<std::mutex> lock(d->stateMutex);
    return d->config;
}

qint64 WorkThread::framesRead() const
{
    return d->framesRead;
}

qint64 WorkThread::sourceFrameCount() const
{
    return d->sourceFrameCount;
}

bool WorkThread::isRecording() const
{
    return d->recording;
}

int WorkThread::picturesSaved() const
{
    return d->picturesSaved;
}

int WorkThread::recordingsSaved() const
{
    return d->recordingsSaved;
}

int WorkThread::savesFailed() const
{
    return d->savesFailed;
}

QString WorkThread::lastSaveFailure() const
{
    std::lock_guard<std::mutex> lock(d->stateMutex);
    return d->lastFailure;
}

void WorkThread::deliverFrames()
{
    // Runs in the owner's thread, once per batch of frames the capture thread put.
    if (d->stopRequested)
        return;
    const QImage frame = d->display.take();
    if (!frame.isNull())
        emit renderedImage(frame);
    const QImage motionFrame = d->motionPicture.take();
    if (!motionFrame.isNull())
        emit renderedImageM(motionFrame);
}

bool WorkThread::saveFrameImage()
{
    const QImage picture = d->display.newestPicture();
    if (picture.isNull())
        return false;
    // The owner's thread never waits for the disk: a snapshot beyond the queue is reported.
    d->savePicture(config(), picture, pictureBaseName(false, 0.0), false);
    return true;
}

void WorkThread::run()
{
    CaptureConfig config;
    FrameSourceFactory factory;
    {
        std::lock_guard<std::mutex> lock(d->stateMutex);
        config = d->config;
        factory = d->factory;
    }
    if (!factory) {
        factory = [&config](int deviceNumber) {
            return config.mediaSource.isEmpty() ? makeCameraSource(deviceNumber)
                                                : makeMediaSource(config.mediaSource);
        };
    }

    // Temporaries left by a writer that was killed (or lost its power) are ours
    // to clear; the final names never hold a half-written file.
    if (QFileInfo(config.savePath).isDir())
        removeStaleTemporaries(config.savePath, *d->fileSystem);

    Private::Ending ending = Private::Ending::Lost;
    d->source = factory(config.deviceNumber);
    if (d->source)
        d->source->open(config.requestedSize, config.limitFps);
    if (d->source && d->source->isOpened() && d->openSource(*this, config))
        ending = d->loop(*this, config);

    // A recording asked for just before the stop still gets the last frame:
    // the user pressed Record and is owed a file.
    if (!d->frame.empty()) {
        while (const std::optional<bool> request = d->takeRecordRequest()) {
            const bool wasRecording = d->recording;
            d->handleRecordRequest(*this, config, request);
            if (!wasRecording && d->recording)
                d->writeFrame(d->frame.bgr(), d->now());
        }
    }
    // A run's end ends its recording; a later run records only when asked again.
    d->closeRecording(*this);
    // Up to its memory cap of frames would otherwise wait for the next run.
    d->preRoll = PreRoll();
    {
        std::lock_guard<std::mutex> lock(d->requestMutex);
        d->recordRequests.clear();
    }
    if (d->source)
        d->source->release();
    d->source.reset();
    // Everything the run saved is reported before its end, so whoever counts
    // at sourceFinished() counts it all.
    d->pictureWriter->waitForIdle();
    {
        std::lock_guard<std::mutex> lock(d->stateMutex);
        d->active = false;
        d->stopRequested = false;
    }
    if (ending == Private::Ending::Lost)
        emit webcamError();
    else if (ending == Private::Ending::Finished)
        emit sourceFinished();
}

bool WorkThread::Private::openSource(WorkThread& q, const CaptureConfig& config)
{
    live = source->isLive();
    framesRead = 0;
    sourceFrameCount = source->frameCount();
    detector.reset();
    detector.setMinMotionAreaPercent(config.minAreaPercent);
    // Each run has its own clock from 0: the first motion of a run comes no
    // sooner than one interval after its start, whichever the source.
    detector.setLastMotionTime(0.0);
    policy = MotionPolicy(config.imageCaptureMode, config.recordAfterMotionMs);
    detector.setMask(motionMaskMatrix(config.motionMask));
    // Frames are kept only when motion can start a recording.
    const bool motionRecords
        = config.motionDetection && config.saveOnMotion && !config.imageCaptureMode;
    preRoll = PreRoll(motionRecords ? config.preRollSeconds : 0.0, config.preRollMaxBytes);
    motionView.release();
    lastReadFailed = false;
    failingSince.invalidate();
    clock.start();

    emit q.webcamStarted();

    // The first frame proves that the source works.
    if (!source->grab(frame) || frame.empty())
        return false;
    ++framesRead;
    return true;
}

WorkThread::Private::Ending WorkThread::Private::loop(WorkThread& q, const CaptureConfig& config)
{
    SmartDelay delay(config.limitFps);
    bool haveFrame = true; // the first frame, read by openSource()
    while (!stopRequested) {
        Ending ending = Ending::None;
        if (haveFrame || readFrame(config, ending)) {
            haveFrame = false;
            try {
                step(q, config);
            } catch (const cv::Exception&) {
                // A frame OpenCV cannot process is skipped like one that could not be read.
            }
        }
        if (ending != Ending::None)
            return ending;
        // Cameras pace themselves while recording; a failing one must not spin.
        if (lastReadFailed || (live && !recording))
            QThread::msleep(static_cast<unsigned long>(delay.remaining()));
    }
    return Ending::None;
}

bool WorkThread::Private::readFrame(const CaptureConfig& config, Ending& ending)
{
    if (source->grab(frame) && !frame.empty()) {
        ++framesRead;
        lastReadFailed = false;
        failingSince.invalidate();
        return true;
    }
    lastReadFailed = true;
    if (!live && source->atEnd()) {
        ending = Ending::Finished;
    } else if (!failingSince.isValid()) {
        failingSince.start();
    } else if (failingSince.elapsed() >= config.sourceLostAfterMs) {
        ending = Ending::Lost;
    }
    return false;
}

double WorkThread::Private::now() const
{
    // A file is timed by its own position, so analysing it gives the same result
    // however fast it runs; live sources by the monotonic clock.
    if (!live)
        return source->position();
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

void WorkThread::Private::step(WorkThread& q, const CaptureConfig& config)
{
    const double t = now();

    // Before this frame is written: a motion recording that ends here ends
    // exactly its interval after the motion that last extended it.
    if (policy.onFrame(t) == MotionPolicy::Action::StopRecording)
        closeRecording(q);

    handleRecordRequest(q, config, takeRecordRequest());
    if (recording)
        writeFrame(frame.bgr(), t);

    // The picture is made only when someone looks at it: the view, or a save.
    QImage shown;
    if (config.publishFrames) {
        shown = picture(config, t);
        if (shown.isNull())
            return;
        publish(q, display, shown);
    }

    if (!config.motionDetection)
        return;
    bool moved = false;
    if (config.showMotionView) {
        if (motionView.empty())
            motionView = cv::Mat::zeros(frame.size(), CV_8UC3);
        MotionDetector::Drawing drawing;
        drawing.showGlobalMarker = config.showGlobalMarker;
        drawing.showComponentMarkers = config.showComponentMarkers;
        drawing.historyColor = config.historyColor;
        moved = detector.detect(
            frame.grey(), motionView, config.threshold, t, config.captureImageDelay, drawing);
    } else {
        // Nobody sees the motion picture: only the decision is made.
        moved = detector.detect(frame.grey(), config.threshold, t, config.captureImageDelay);
    }
    if (moved) {
        emit q.motion();
        if (config.saveOnMotion)
            act(q, config, policy.onMotion(t), t, shown);
    }
    // A frame written to a recording is not kept again for the next one; the
    // picture is converted only when frames are kept at all.
    if (!recording && preRoll.enabled())
        preRoll.keep(frame.bgr(), t);
    if (config.showMotionView)
        publish(q, motionPicture, motionPictures.make(motionView, config.flip));
}

QImage WorkThread::Private::picture(const CaptureConfig& config, double t) const
{
    // Drawn on while only the pool holds it, then shared with the view or the writer.
    QImage& made = pictures.make(frame.bgr(), config.flip);
    if (config.timestamp)
        drawTimestamp(made, live ? currentTimestampText() : footageTimestampText(t));
    return made;
}

void WorkThread::Private::act(WorkThread& q, const CaptureConfig& config,
    MotionPolicy::Action action, double t, QImage& picture)
{
    switch (action) {
    case MotionPolicy::Action::SavePicture:
        if (picture.isNull())
            picture = this->picture(config, t);
        // A file waits for the disk rather than lose a picture; a camera
        // cannot wait, and a picture beyond the writer's queue is reported.
        savePicture(config, picture, pictureBaseName(!live, t), !live);
        break;
    case MotionPolicy::Action::StartRecording:
        // Unless one is running already (started by hand): motion extends it.
        if (!recording) {
            openRecording(q, config);
            // The recording begins with the seconds before the motion, then the frame that moved.
            if (recording) {
                preRoll.beginRecording(t);
                writeFrame(frame.bgr(), t);
            }
        }
        break;
    case MotionPolicy::Action::StopRecording:
        closeRecording(q);
        break;
    case MotionPolicy::Action::None:
        break;
    }
}

void WorkThread::Private::publish(WorkThread& q, LatestPicture& slot, const QImage& picture)
{
    if (picture.isNull())
        return;
    if (slot.put(picture))
        QMetaObject::invokeMethod(
            &q, [&q] { q.deliverFrames(); }, Qt::QueuedConnection);
}

std::optional<bool> WorkThread::Private::takeRecordRequest()
{
    std::lock_guard<std::mutex> lock(requestMutex);
    if (recordRequests.empty())
        return std::nullopt;
    const bool start = recordRequests.front();
    recordRequests.pop_front();
    return start;
}

void WorkThread::Private::handleRecordRequest(
    WorkThread& q, const CaptureConfig& config, const std::optional<bool>& request)
{
    if (request && *request && !recording)
        openRecording(q, config);
    else if (request && !*request && recording)
        closeRecording(q);
}

void WorkThread::Private::makeWriters(WorkThread& q)
{
    pictureWriter = std::make_unique<PictureWriter>(*fileSystem);
    // The writer's signals come from its own thread; the session's signals
    // reach the owner queued from there, in the order the pictures were saved.
    QObject::connect(
        pictureWriter.get(), &PictureWriter::saved, pictureWriter.get(),
        [this, &q](const QString& path) {
            ++picturesSaved;
            reportSaved();
            emit q.pictureSaved(path);
        },
        Qt::DirectConnection);
    QObject::connect(
        pictureWriter.get(), &PictureWriter::failed, pictureWriter.get(),
        [this, &q](const QString& path, const QString& reason, int errorNumber) {
            reportFailure(q, path, reason, errorNumber);
        },
        Qt::DirectConnection);

    recorder = std::make_unique<VideoRecorder>(*fileSystem, std::make_unique<OpenCvVideoSink>());
    QObject::connect(
        recorder.get(), &VideoRecorder::saved, recorder.get(),
        [this](const QString&) {
            ++recordingsSaved;
            reportSaved();
        },
        Qt::DirectConnection);
    QObject::connect(
        recorder.get(), &VideoRecorder::failed, recorder.get(),
        [this, &q](const QString& path, const QString& reason, int errorNumber) {
            reportFailure(q, path, reason, errorNumber);
        },
        Qt::DirectConnection);
}

void WorkThread::Private::openRecording(WorkThread& q, const CaptureConfig& config)
{
    const cv::Size frameSize = frame.size();
    cv::Size size(config.recordingSize.width(), config.recordingSize.height());
    if (size.width <= 0 || size.height <= 0)
        size = frameSize;
    // A file's footage is recorded at its own rate, so the recording lasts as long as the footage.
    const double footageFps = live ? 0.0 : source->frameRate();
    const double fps = footageFps > 0.0 ? footageFps : static_cast<double>(config.limitFps);
    makeFolder(config.savePath);
    // The name has one-second resolution and no year: the recorder counts up
    // rather than overwrite an earlier recording.
    const QString baseName = recordingBaseName(!live, now());
    SaveError error = recorder->open(config.savePath, baseName, size, fps);
    if (error.number() == EINVAL && size != frameSize) {
        // A size the writer refuses: record at the camera's own size rather than not at all.
        qWarning("Recording size %dx%d cannot be recorded; recording at the frame size %dx%d.",
            size.width, size.height, frameSize.width, frameSize.height);
        error = recorder->open(config.savePath, baseName, frameSize, fps);
    }
    if (!error.failed()) {
        recording = true;
        recordingFps = fps;
        framesRecorded = 0;
        emit q.recordingStarted();
        return;
    }
    reportFailure(q, pathInFolder(config.savePath, baseName + QStringLiteral(".avi")), error.text(),
        error.number());
    // The view shows that no recording runs.
    emit q.recordingStopped(QString());
}

void WorkThread::Private::writeFrame(const cv::Mat& image, double time)
{
    // The recorder scales a frame of another size to the file's: a camera may
    // deliver another size than the one asked for. Pre-roll frames still
    // waiting go first.
    preRoll.record(
        image, time, [this](const cv::Mat& queued, double at) { writeTimed(queued, at); });
}

void WorkThread::Private::writeTimed(const cv::Mat& image, double time)
{
    if (live) {
        recorder->write(image);
        return;
    }
    // A file's frames are written for as long as each lasts: the previous
    // frame fills the recording up to this frame's time. A variable-rate file
    // (a phone's, a network camera's) then plays at its own pace, and a frame
    // that comes sooner than the recording's rate is left out.
    if (framesRecorded == 0)
        recordingStart = time;
    const qint64 before = qint64(std::floor((time - recordingStart) * recordingFps + 0.5));
    if (framesRecorded > 0) {
        for (; framesRecorded < before; ++framesRecorded)
            recorder->write(previousFrame);
    }
    if (framesRecorded <= before) {
        recorder->write(image);
        ++framesRecorded;
    }
    image.copyTo(previousFrame);
}

void WorkThread::Private::closeRecording(WorkThread& q)
{
    policy.reset();
    if (!recording)
        return;
    recording = false;
    preRoll.finishRecording([this](const cv::Mat& queued, double at) { writeTimed(queued, at); });
    emit q.recordingStopped(recorder->close());
}

void WorkThread::Private::savePicture(
    const CaptureConfig& config, const QImage& picture, const QString& baseName, bool waitForRoom)
{
    makeFolder(config.savePath);
    if (waitForRoom)
        pictureWriter->waitForRoom();
    pictureWriter->save(picture, config.savePath, baseName);
}

void WorkThread::Private::reportSaved()
{
    // Saving works again (space came back, the folder returned): a new failure
    // is news again.
    std::lock_guard<std::mutex> lock(stateMutex);
    failuresShown.clear();
}

void WorkThread::Private::reportFailure(
    WorkThread& q, const QString& path, const QString& reason, int errorNumber)
{
    ++savesFailed;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        lastFailure = reason;
        if (!failuresShown.insert(errorNumber).second)
            return;
    }
    emit q.saveFailed(path, reason);
}
