// SPDX-License-Identifier: GPL-2.0-or-later
#include "framepipeline.h"

#include "capturedframe.h"
#include "frameconversion.h"
#include "motiondetector.h"
#include "motionmask.h"
#include "motionpolicy.h"
#include "mp4videosink.h"
#include "preroll.h"
#include "queuedvideosink.h"
#include "recordingtimeline.h"
#include "savefolder.h"
#include "savenames.h"
#include "soundchunk.h"
#include "videorecorder.h"
#include "videosink.h"

#include <cerrno>
#include <deque>
#include <opencv2/core.hpp>

struct FramePipeline::Private
{
    Private(Outputs& outputs, SaveFileSystem& fileSystem)
        : outputs(outputs)
        , recorder(fileSystem, std::make_unique<OpenCvVideoSink>())
        , timeline(recorder)
    { }

    void step(const CapturedFrame& frame, double time, RecordRequest request);
    void handle(RecordRequest request, const CapturedFrame& frame, double time);
    void act(MotionPolicy::Action action, const CapturedFrame& frame, double time, QImage& shown);
    MotionSummary motionSummary(const CapturedFrame& frame) const;
    QImage picture(const CapturedFrame& frame, double time);
    void openRecording(const CapturedFrame& frame, double time);
    void closeRecording();
    void closeRecordingAt(double time);
    void record(const cv::Mat& image, double time);

    Outputs& outputs;
    CaptureConfig config;
    SourceInfo source;
    MotionDetector detector;
    MotionPolicy policy { true, 0 };
    PreRoll preRoll;
    // The canvas the detector draws the motion picture on.
    cv::Mat motionView;
    // Buffers of the pictures shared with the view, used again once it lets go of them.
    PicturePool pictures;
    PicturePool motionPictures;
    VideoRecorder recorder;
    RecordingTimeline timeline;
    bool recording = false;
    // The last seconds of sound, kept between recordings: a microphone's
    // sound comes later than the frame it goes with, and a motion recording
    // begins before the motion.
    std::deque<SoundChunk> recentSound;
    double soundKeptSeconds = 0.0;
};

FramePipeline::FramePipeline(Outputs& outputs, SaveFileSystem& fileSystem)
    : d(std::make_unique<Private>(outputs, fileSystem))
{
    QObject::connect(&d->recorder, &VideoRecorder::saved,
        [this](const QString& path) { d->outputs.recordingSaved(path); });
    QObject::connect(
        &d->recorder, &VideoRecorder::failed, [this](const QString& path, const SaveError& error) {
            d->outputs.saveFailed(path, error);
        });
}

FramePipeline::~FramePipeline() = default;

void FramePipeline::begin(const CaptureConfig& config, const SourceInfo& source)
{
    d->config = config;
    d->source = source;
    // An H.264 encoder can fall behind a camera for a while; it gets a thread of
    // its own. A file, read as fast as it can be, waits for it.
    if (config.videoFormat == CaptureConfig::VideoFormat::Mp4)
        d->recorder.setSink(
            std::make_unique<QueuedVideoSink>(std::make_unique<Mp4VideoSink>(), !source.live));
    else
        d->recorder.setSink(std::make_unique<OpenCvVideoSink>());
    d->detector.reset();
    d->detector.setMinMotionAreaPercent(config.minMotionAreaPercent);
    d->detector.setMinMotionFrames(config.minMotionFrames);
    d->detector.setIgnoreLightChanges(config.ignoreLightChanges);
    // Each run has its own clock from 0: the first motion of a run comes no
    // sooner than one interval after its start, whichever the source.
    d->detector.setLastMotionTime(0.0);
    d->detector.setMask(motionMaskMatrix(config.motionMask));
    d->policy = MotionPolicy(config.imageCaptureMode, config.recordAfterMotionMs);
    // Frames are kept only when motion can start a recording.
    const bool motionRecords
        = config.motionDetection && config.saveOnMotion && !config.imageCaptureMode;
    d->preRoll = PreRoll(motionRecords ? config.preMotionSeconds : 0.0, config.preMotionMaxBytes);
    d->recorder.setSound(source.sound);
    d->recentSound.clear();
    // A second covers the sound's way from the microphone.
    d->soundKeptSeconds = (d->preRoll.enabled() ? config.preMotionSeconds : 0.0) + 1.0;
    d->motionView.release();
}

void FramePipeline::process(const CapturedFrame& frame, double time, RecordRequest request)
{
    try {
        d->step(frame, time, request);
    } catch (const cv::Exception&) {
        // A frame OpenCV cannot process is skipped like one that could not be read.
    }
}

void FramePipeline::processLateRequest(
    const CapturedFrame& frame, double time, RecordRequest request)
{
    const bool wasRecording = d->recording;
    d->handle(request, frame, time);
    if (!wasRecording && d->recording)
        d->record(frame.bgr(), time);
}

void FramePipeline::processSound(const SoundChunk& chunk)
{
    if (!d->source.sound || chunk.samples.empty())
        return;
    if (d->recording && d->recorder.hasSound()) {
        d->recorder.writeSound(chunk);
        return;
    }
    d->recentSound.push_back(chunk);
    const double oldest = chunk.endTime() - d->soundKeptSeconds;
    while (!d->recentSound.empty() && d->recentSound.front().endTime() < oldest)
        d->recentSound.pop_front();
}

void FramePipeline::end()
{
    // A run's end ends its recording; a later run records only when asked again.
    d->closeRecording();
    // Up to its memory cap of frames would otherwise wait for the next run.
    d->preRoll = PreRoll();
    d->recentSound.clear();
}

bool FramePipeline::isRecording() const
{
    return d->recording;
}

void FramePipeline::Private::step(const CapturedFrame& frame, double time, RecordRequest request)
{
    // Before this frame is written: a motion recording that ends here ends
    // exactly its interval after the motion that last extended it.
    if (policy.onFrame(time) == MotionPolicy::Action::StopRecording)
        closeRecordingAt(time);

    handle(request, frame, time);
    if (recording)
        record(frame.bgr(), time);

    // The picture is made only when someone looks at it: the view, or a save.
    QImage shown;
    if (config.publishFrames) {
        shown = picture(frame, time);
        if (shown.isNull())
            return;
        outputs.showFrame(shown);
    }

    if (!config.motionDetection)
        return;
    bool moved = false;
    if (!config.disableDisplay) {
        if (motionView.empty())
            motionView = cv::Mat::zeros(frame.size(), CV_8UC3);
        MotionDetector::Drawing drawing;
        drawing.showGlobalMarker = config.showGlobalMarker;
        drawing.showComponentMarkers = config.showComponentMarkers;
        drawing.historyColor = config.historyColor;
        moved = detector.detect(frame.grey(), motionView, config.detectionThreshold, time,
            config.captureImageDelay, drawing);
    } else {
        moved = detector.detect(
            frame.grey(), config.detectionThreshold, time, config.captureImageDelay);
    }
    if (moved) {
        outputs.motion();
        if (config.saveOnMotion)
            act(policy.onMotion(time), frame, time, shown);
    }
    // A frame written to a recording is not kept again for the next one; the
    // picture is converted only when frames are kept at all.
    if (!recording && preRoll.enabled())
        preRoll.keep(frame.bgr(), time);
    if (!config.disableDisplay) {
        const QImage& motionPicture = motionPictures.make(motionView, config.flip);
        if (!motionPicture.isNull())
            outputs.showMotionPicture(motionPicture);
    }
}

void FramePipeline::Private::handle(RecordRequest request, const CapturedFrame& frame, double time)
{
    if (request == RecordRequest::Start && !recording)
        openRecording(frame, time);
    else if (request == RecordRequest::Stop && recording)
        closeRecordingAt(time);
}

// What the detector saw move in @p frame, where the saved picture shows it.
MotionSummary FramePipeline::Private::motionSummary(const CapturedFrame& frame) const
{
    const cv::Rect box = detector.lastMotionBox();
    MotionSummary motion;
    motion.percent = detector.lastChangedPercent();
    // The picture is mirrored left to right when the view is flipped.
    const int left = config.flip ? frame.size().width - box.x - box.width : box.x;
    motion.box = QRect(left, box.y, box.width, box.height);
    return motion;
}

QImage FramePipeline::Private::picture(const CapturedFrame& frame, double time)
{
    // Drawn on while only the pool holds it, then shared with the view or the writer.
    QImage& made = pictures.make(frame.bgr(), config.flip);
    if (config.timestamp)
        drawTimestamp(made, source.live ? currentTimestampText() : footageTimestampText(time));
    return made;
}

void FramePipeline::Private::act(
    MotionPolicy::Action action, const CapturedFrame& frame, double time, QImage& shown)
{
    switch (action) {
    case MotionPolicy::Action::SavePicture:
        if (shown.isNull())
            shown = picture(frame, time);
        outputs.savePicture(shown, config.savePath, pictureBaseName(!source.live, time),
            !source.live, motionSummary(frame));
        break;
    case MotionPolicy::Action::StartRecording:
        // Unless one is running already (started by hand): motion extends it.
        if (!recording) {
            openRecording(frame, time);
            // The recording begins with the seconds before the motion, then the frame that moved.
            if (recording) {
                preRoll.beginRecording(time);
                record(frame.bgr(), time);
            }
        }
        break;
    case MotionPolicy::Action::StopRecording:
        closeRecordingAt(time);
        break;
    case MotionPolicy::Action::None:
        break;
    }
}

void FramePipeline::Private::openRecording(const CapturedFrame& frame, double time)
{
    const cv::Size frameSize = frame.size();
    cv::Size size(config.recordedVideoSize.width(), config.recordedVideoSize.height());
    if (size.width <= 0 || size.height <= 0)
        size = frameSize;
    // A file's footage is recorded at its own rate, so the recording lasts as long as the footage.
    const double footageFps = source.live ? 0.0 : source.frameRate;
    const double fps = footageFps > 0.0 ? footageFps : static_cast<double>(config.limitFps);
    makeMissingFolder(config.savePath);
    // The name has one-second resolution and no year: the recorder counts up
    // rather than overwrite an earlier recording.
    const QString baseName = recordingBaseName(!source.live, time);
    SaveError error = recorder.open(config.savePath, baseName, size, fps);
    if (error.number() == EINVAL && size != frameSize) {
        // A size the writer refuses: record at the camera's own size rather than not at all.
        qWarning("Recording size %dx%d cannot be recorded; recording at the frame size %dx%d.",
            size.width, size.height, frameSize.width, frameSize.height);
        error = recorder.open(config.savePath, baseName, frameSize, fps);
    }
    if (!error.failed()) {
        recording = true;
        timeline.start(fps);
        // The recorder leaves out what came before its first frame.
        for (const SoundChunk& chunk : recentSound)
            recorder.writeSound(chunk);
        recentSound.clear();
        outputs.recordingStarted();
        return;
    }
    outputs.saveFailed(
        pathInFolder(config.savePath, baseName + QLatin1Char('.') + recorder.suffix()), error);
    // The view shows that no recording runs.
    outputs.recordingStopped(QString());
}

void FramePipeline::Private::closeRecording()
{
    policy.reset();
    if (!recording)
        return;
    recording = false;
    preRoll.finishRecording(
        [this](const cv::Mat& queued, double at) { timeline.write(queued, at); });
    outputs.recordingStopped(recorder.close());
}

void FramePipeline::Private::closeRecordingAt(double time)
{
    // A live recording lasts until the moment it was stopped, as long as the
    // session's clock says it ran. A file's ends with its last frame.
    if (recording && source.live) {
        preRoll.finishRecording(
            [this](const cv::Mat& queued, double at) { timeline.write(queued, at); });
        timeline.finish(time);
    }
    closeRecording();
}

void FramePipeline::Private::record(const cv::Mat& image, double time)
{
    // The recorder scales a frame of another size to the file's: a camera may
    // deliver another size than the one asked for. Pre-roll frames still
    // waiting go first.
    preRoll.record(
        image, time, [this](const cv::Mat& queued, double at) { timeline.write(queued, at); });
}
