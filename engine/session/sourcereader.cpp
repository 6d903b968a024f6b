// SPDX-License-Identifier: GPL-2.0-or-later
#include "sourcereader.h"

#include "captureconfig.h"

SourceReader::SourceReader(const CaptureConfig& config, std::atomic<qint64>& framesRead)
    : config(config)
    , framesRead(framesRead)
{ }

SourceReader::~SourceReader() = default;

bool SourceReader::open(const FrameSourceFactory& factory)
{
    frameSource = factory(config.deviceNumber);
    // An AVI has no sound, so it is not decoded for one.
    soundWanted = config.videoFormat == CaptureConfig::VideoFormat::Mp4;
    // Reset on each open so that a reopened live source holds its sound until its own first frame,
    // rather than timing it by the offset of a previous run.
    streamOffsetKnown = false;
    if (frameSource) {
        frameSource->setSoundWanted(soundWanted);
        frameSource->open(config.requestedSize, config.limitFps);
    }
    // A factory that returns no source and a source that fails to open both give false, before the
    // live flag, the count and the clock are touched.
    if (!frameSource || !frameSource->isOpened())
        return false;
    live = frameSource->isLive();
    framesRead = 0;
    clock.start();
    return true;
}

bool SourceReader::read()
{
    // An empty frame counts as a failed read, just like a failed grab.
    lastReadFailed = !frameSource->grab(captured) || captured.empty();
    if (lastReadFailed)
        return false;
    ++framesRead;
    // Any frame ends a failing stretch, so the grace in afterFailedRead() starts again at the next
    // failure.
    failingSince.invalidate();
    if (live && soundWanted) {
        // For example, a run clock at 12.0 s and a stream position of 3.5 s give an offset of 8.5,
        // so a chunk stamped 3.6 lands at 12.1.
        streamOffset = now() - frameSource->position();
        streamOffsetKnown = true;
    }
    return true;
}

SourceReader::End SourceReader::afterFailedRead()
{
    // Only a file can finish. Otherwise the first failure starts the timer, and failures that go
    // on for sourceLostAfterMs give Lost.
    if (!live && frameSource->atEnd())
        return End::Finished;
    if (!failingSince.isValid())
        failingSince.start();
    else if (failingSince.elapsed() >= config.sourceLostAfterMs)
        return End::Lost;
    return End::None;
}

double SourceReader::now() const
{
    if (!live)
        return frameSource->position();
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

void SourceReader::takeSound(std::vector<SoundChunk>& out)
{
    if (!soundWanted || !frameSource)
        return;
    if (!live) {
        frameSource->takeSound(out);
        return;
    }
    // Until a frame tells how the clocks stand, the sound waits in the source.
    if (!streamOffsetKnown)
        return;
    // Only the chunks this call appends are shifted; whatever out held before stays as it was.
    const size_t first = out.size();
    frameSource->takeSound(out);
    for (size_t i = first; i < out.size(); ++i)
        out[i].time += streamOffset;
}

void SourceReader::release()
{
    if (frameSource)
        frameSource->release();
    frameSource.reset();
}
