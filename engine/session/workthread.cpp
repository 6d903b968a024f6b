// SPDX-License-Identifier: GPL-2.0-or-later
#include "workthread.h"

#include "framepipeline.h"
#include "latestpicture.h"
#include "opencvlog.h"
#include "picturewriter.h"
#include "pulsesoundsource.h"
#include "recordingrecovery.h"
#include "savefilesystem.h"
#include "savefolder.h"
#include "savenames.h"
#include "savetally.h"
#include "smartdelay.h"
#include "soundcapture.h"
#include "sourcereader.h"

#include <QFileInfo>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using RecordRequest = FramePipeline::RecordRequest;
using End = SourceReader::End;

/** The session's state, and what the pipeline reports, turned into the session's signals. */
struct WorkThread::Private : FramePipeline::Outputs
{
    explicit Private(WorkThread& q)
        : q(q)
    { }

    /** @p sound: the run records sound, its source's own or @p microphone's. */
    End loop(SourceReader& reader, FramePipeline& pipeline, bool sound, SoundCapture* microphone,
        int limitFps);
    void passSound(SourceReader& reader, FramePipeline& pipeline, SoundCapture* microphone);
    RecordRequest takeRecordRequest();
    void recoverLeftovers(const QString& folder);
    void makePictureWriter();
    void publish(LatestPicture& slot, const QImage& picture);

    // The pipeline's outputs, on the capture thread.
    void showFrame(const QImage& picture) override { publish(display, picture); }
    void showMotionPicture(const QImage& picture) override { publish(motionPicture, picture); }
    void motion() override { emit q.motion(); }
    void savePicture(const QImage& picture, const QString& folder, const QString& baseName,
        bool canWait, const MotionSummary& motion) override;
    MotionSummary takeSavedMotion(bool dropped);
    void recordingStarted() override;
    void recordingStopped(const QString& path) override;
    void recordingSaved(const QString&) override { saves.recordingSaved(); }
    void saveFailed(const QString& path, const SaveError& error) override;

    WorkThread& q;

    // Owner's side. stateMutex guards the run's state.
    mutable std::mutex stateMutex;
    bool active = false; // a run is under way (cleared by the run as its last act)
    std::atomic_bool stopRequested { false };
    CaptureConfig config;
    FrameSourceFactory factory;
    SoundSourceFactory soundFactory;
    // The sound handed to the pipeline before a frame; kept for its memory.
    std::vector<SoundChunk> heard;

    // Requests from the owner, taken by the run one per frame, so a recording
    // started and stopped in quick succession still holds a frame.
    std::mutex requestMutex;
    std::deque<RecordRequest> recordRequests;

    LatestPicture display;
    LatestPicture motionPicture;

    std::atomic<qint64> framesRead { 0 };
    std::atomic<qint64> sourceFrameCount { 0 };
    SaveTally saves;
    // Set by the capture thread, read by the owner (isRecording()).
    std::atomic_bool recording { false };

    SaveFileSystem* fileSystem = &SaveFileSystem::real();
    // Pictures are encoded and written on its own thread, never on the owner's
    // or the capture thread.
    std::unique_ptr<PictureWriter> pictureWriter;
    // What moved in each picture the writer has, in the order it has them. The
    // writer reports them in that order from its thread, except one it drops at
    // once, from within save(): savingNow tells that one, to the thread holding
    // the (recursive) lock.
    std::recursive_mutex motionsMutex;
    std::deque<MotionSummary> savedMotions;
    bool savingNow = false;
};

WorkThread::WorkThread(QObject* parent)
    : QThread(parent)
    , d(std::make_unique<Private>(*this))
{
    silenceOpenCvLog();
    // pictureSaved() reaches owners in other threads queued.
    qRegisterMetaType<MotionSummary>();
    d->makePictureWriter();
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
    d->recordRequests.push_back(RecordRequest::Start);
}

void WorkThread::stopRecording()
{
    std::lock_guard<std::mutex> lock(d->requestMutex);
    d->recordRequests.push_back(RecordRequest::Stop);
}

bool WorkThread::saveFrameImage()
{
    const QImage picture = d->display.newestPicture();
    if (picture.isNull())
        return false;
    // The owner's thread never waits for the disk: a snapshot beyond the queue is reported.
    d->savePicture(picture, config().savePath, pictureBaseName(false, 0.0), false, {});
    return true;
}

void WorkThread::waitForPictures()
{
    d->pictureWriter->waitForIdle();
}

void WorkThread::setFrameSourceFactory(FrameSourceFactory factory)
{
    std::lock_guard<std::mutex> lock(d->stateMutex);
    d->factory = std::move(factory);
}

void WorkThread::setSoundSourceFactory(SoundSourceFactory factory)
{
    std::lock_guard<std::mutex> lock(d->stateMutex);
    d->soundFactory = std::move(factory);
}

void WorkThread::setSaveFileSystem(SaveFileSystem& fileSystem)
{
    // Only between runs: the run's recorder and the writer's queue use it.
    wait();
    d->pictureWriter->waitForIdle();
    d->fileSystem = &fileSystem;
    d->makePictureWriter();
}

CaptureConfig WorkThread::config() const
{
    std::lock_guard<std::mutex> lock(d->stateMutex);
    return d->config;
}

bool WorkThread::isRecording() const
{
    return d->recording;
}

qint64 WorkThread::framesRead() const
{
    return d->framesRead;
}

qint64 WorkThread::sourceFrameCount() const
{
    return d->sourceFrameCount;
}

int WorkThread::picturesSaved() const
{
    return d->saves.pictures();
}

int WorkThread::recordingsSaved() const
{
    return d->saves.recordings();
}

int WorkThread::savesFailed() const
{
    return d->saves.failures();
}

QString WorkThread::lastSaveFailure() const
{
    return d->saves.lastFailure();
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

void WorkThread::run()
{
    CaptureConfig config;
    FrameSourceFactory factory;
    SoundSourceFactory soundFactory;
    {
        std::lock_guard<std::mutex> lock(d->stateMutex);
        config = d->config;
        factory = d->factory;
        soundFactory = d->soundFactory;
    }
    if (!soundFactory)
        soundFactory = [] { return std::make_unique<PulseSoundSource>(); };
    if (!factory) {
        factory = [&config](int deviceNumber) {
            return config.mediaSource.isEmpty() ? makeCameraSource(deviceNumber)
                                                : makeMediaSource(config.mediaSource);
        };
    }

    // Recordings cut short by a kill or a power cut are made whole beside the
    // run, so that a long one does not hold up the first frame.
    std::thread recovery;
    if (QFileInfo(config.savePath).isDir())
        recovery = std::thread([this, folder = config.savePath] { d->recoverLeftovers(folder); });

    End ending = End::Lost;
    SourceReader reader(config, d->framesRead);
    FramePipeline pipeline(*d, *d->fileSystem);
    // Declared after the pipeline: the microphone stops before the pipeline goes.
    std::unique_ptr<SoundCapture> microphone;
    if (reader.open(factory)) {
        d->sourceFrameCount = reader.source().frameCount();
        const bool mp4 = config.videoFormat == CaptureConfig::VideoFormat::Mp4;
        // A file or stream with sound keeps its own; a camera (or a stream
        // without sound) is recorded with the microphone's, when asked for.
        const bool ownSound = reader.source().hasSound();
        if (mp4 && config.recordSound && !ownSound && reader.isLive()) {
            microphone = std::make_unique<SoundCapture>();
            // The run's clock started when the reader opened the source.
            microphone->start(
                soundFactory(), config.soundSource, monotonicSeconds() - reader.now());
        }
        FramePipeline::SourceInfo source;
        source.live = reader.isLive();
        source.frameRate = reader.source().frameRate();
        source.sound = mp4 && (ownSound || microphone);
        pipeline.begin(config, source);
        emit webcamStarted();
        // The first frame proves that the source works.
        if (reader.read())
            ending = d->loop(reader, pipeline, source.sound, microphone.get(), config.limitFps);
        // A file's last sound comes with its last frames.
        if (source.sound)
            d->passSound(reader, pipeline, microphone.get());
    }

    // A recording asked for just before the stop still gets the last frame:
    // the user pressed Record and is owed a file.
    if (!reader.frame().empty()) {
        for (RecordRequest request; (request = d->takeRecordRequest()) != RecordRequest::None;)
            pipeline.processLateRequest(reader.frame(), reader.now(), request);
    }
    pipeline.end();
    if (microphone)
        microphone->stop();
    {
        std::lock_guard<std::mutex> lock(d->requestMutex);
        d->recordRequests.clear();
    }
    reader.release();
    // Everything the run saved is reported before its end, so whoever counts
    // at sourceFinished() counts it all.
    d->pictureWriter->waitForIdle();
    if (recovery.joinable())
        recovery.join();
    {
        std::lock_guard<std::mutex> lock(d->stateMutex);
        d->active = false;
        d->stopRequested = false;
    }
    if (ending == End::Lost)
        emit webcamError();
    else if (ending == End::Finished)
        emit sourceFinished();
}

// Runs the frames through the pipeline until the run is asked to stop or the source ends it.
End WorkThread::Private::loop(SourceReader& reader, FramePipeline& pipeline, bool sound,
    SoundCapture* microphone, int limitFps)
{
    SmartDelay delay(limitFps);
    bool haveFrame = true; // the first frame, read by run()
    while (!stopRequested) {
        if (haveFrame || reader.read()) {
            haveFrame = false;
            // The sound heard up to this frame goes first.
            if (sound)
                passSound(reader, pipeline, microphone);
            pipeline.process(reader.frame(), reader.now(), takeRecordRequest());
        } else if (const End end = reader.afterFailedRead(); end != End::None) {
            return end;
        }
        if (reader.paced(pipeline.isRecording()))
            QThread::msleep(static_cast<unsigned long>(delay.remaining()));
    }
    return End::None;
}

void WorkThread::Private::passSound(
    SourceReader& reader, FramePipeline& pipeline, SoundCapture* microphone)
{
    heard.clear();
    reader.takeSound(heard);
    if (microphone) {
        microphone->take(heard);
        const QString problem = microphone->takeWarning();
        if (!problem.isEmpty())
            emit q.soundUnavailable(problem);
    }
    for (const SoundChunk& chunk : heard)
        pipeline.processSound(chunk);
}

void WorkThread::Private::recoverLeftovers(const QString& folder)
{
    // A stop leaves what is not yet recovered for the next start.
    const Leftovers leftovers
        = ::recoverLeftovers(folder, *fileSystem, [this] { return stopRequested.load(); });
    for (const QString& path : leftovers.recovered)
        emit q.recordingRecovered(path);
    for (const auto& [path, error] : leftovers.kept)
        emit q.recoveryFailed(path, error.text());
}

RecordRequest WorkThread::Private::takeRecordRequest()
{
    std::lock_guard<std::mutex> lock(requestMutex);
    if (recordRequests.empty())
        return RecordRequest::None;
    const RecordRequest request = recordRequests.front();
    recordRequests.pop_front();
    return request;
}

void WorkThread::Private::publish(LatestPicture& slot, const QImage& picture)
{
    if (slot.put(picture))
        QMetaObject::invokeMethod(
            &q, [this] { q.deliverFrames(); }, Qt::QueuedConnection);
}

void WorkThread::Private::makePictureWriter()
{
    pictureWriter = std::make_unique<PictureWriter>(*fileSystem);
    // The writer's signals come from its own thread; the session's signals
    // reach the owner queued from there, in the order the pictures were saved.
    QObject::connect(
        pictureWriter.get(), &PictureWriter::saved, pictureWriter.get(),
        [this](const QString& path) {
            saves.pictureSaved();
            emit q.pictureSaved(path, takeSavedMotion(false));
        },
        Qt::DirectConnection);
    QObject::connect(
        pictureWriter.get(), &PictureWriter::failed, pictureWriter.get(),
        [this](const QString& path, const SaveError& error) {
            takeSavedMotion(true);
            saveFailed(path, error);
        },
        Qt::DirectConnection);
}

void WorkThread::Private::savePicture(const QImage& picture, const QString& folder,
    const QString& baseName, bool canWait, const MotionSummary& motion)
{
    makeMissingFolder(folder);
    // A file waits for the disk rather than lose a picture; a camera cannot
    // wait, and a picture beyond the writer's queue is reported.
    if (canWait)
        pictureWriter->waitForRoom();
    std::lock_guard<std::recursive_mutex> lock(motionsMutex);
    savedMotions.push_back(motion);
    savingNow = true;
    pictureWriter->save(picture, folder, baseName);
    savingNow = false;
}

// The motion of the picture the writer reports on: the oldest it has, or, when
// @p failed comes from within save(), the one just handed to it.
MotionSummary WorkThread::Private::takeSavedMotion(bool failed)
{
    std::lock_guard<std::recursive_mutex> lock(motionsMutex);
    if (savedMotions.empty())
        return {};
    const bool dropped = failed && savingNow;
    const MotionSummary motion = dropped ? savedMotions.back() : savedMotions.front();
    if (dropped)
        savedMotions.pop_back();
    else
        savedMotions.pop_front();
    return motion;
}

void WorkThread::Private::recordingStarted()
{
    recording = true;
    emit q.recordingStarted();
}

void WorkThread::Private::recordingStopped(const QString& path)
{
    recording = false;
    emit q.recordingStopped(path);
}

void WorkThread::Private::saveFailed(const QString& path, const SaveError& error)
{
    if (saves.failed(error))
        emit q.saveFailed(path, error.text());
}
