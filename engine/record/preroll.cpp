// SPDX-License-Identifier: GPL-2.0-or-later
#include "preroll.h"

namespace {
// Footage times are sums of frame durations: a frame exactly the pre-motion seconds before
// the trigger must not be lost to a rounding error.
constexpr double timeTolerance = 1e-6;
// Enough for the steady state (one frame dropped per frame kept) and for
// catching up (a few written per frame) without holding much memory idle.
constexpr std::size_t maxSpare = PreRoll::catchUpRate + 1;

qint64 frameBytes(const cv::Mat& frame)
{
    return static_cast<qint64>(frame.total() * frame.elemSize());
}
} // namespace

PreRoll::PreRoll(double preMotionSeconds, qint64 maxBytes)
    : preMotionSeconds(preMotionSeconds > 0.0 ? preMotionSeconds : 0.0)
    , maxBytes(maxBytes > 0 ? maxBytes : 0)
{ }

void PreRoll::keep(const cv::Mat& frame, double time)
{
    if (!enabled() || frame.empty())
        return;
    if (!frames.empty() && time < frames.back().time)
        clear();
    while (!frames.empty() && frames.front().time < time - preMotionSeconds - timeTolerance)
        dropOldest();
    const qint64 size = frameBytes(frame);
    if (size > maxBytes) {
        // Not one frame fits: a ring with a gap before this frame would be worse than none.
        clear();
        return;
    }
    while (!frames.empty() && used + size > maxBytes)
        dropOldest();
    push(frame, time);
}

void PreRoll::beginRecording(double trigger)
{
    while (!frames.empty() && frames.front().time < trigger - preMotionSeconds - timeTolerance)
        dropOldest();
    while (!frames.empty() && frames.back().time > trigger + timeTolerance) {
        used -= frameBytes(frames.back().image);
        recycle(std::move(frames.back().image));
        frames.pop_back();
    }
    draining = !frames.empty();
}

void PreRoll::record(const cv::Mat& frame, double time, const Writer& write)
{
    if (!draining) {
        write(frame, time);
        return;
    }
    const qint64 size = frameBytes(frame);
    while (!frames.empty() && used + size > maxBytes)
        writeOldest(write);
    if (frames.empty()) {
        draining = false;
        write(frame, time);
        return;
    }
    push(frame, time);
    for (int i = 0; i < catchUpRate && !frames.empty(); ++i)
        writeOldest(write);
    draining = !frames.empty();
}

void PreRoll::finishRecording(const Writer& write)
{
    while (!frames.empty())
        writeOldest(write);
    draining = false;
}

void PreRoll::clear()
{
    while (!frames.empty())
        dropOldest();
    draining = false;
}

std::vector<double> PreRoll::times() const
{
    std::vector<double> result;
    result.reserve(frames.size());
    for (const Entry& entry : frames)
        result.push_back(entry.time);
    return result;
}

void PreRoll::push(const cv::Mat& frame, double time)
{
    Entry entry;
    if (!spare.empty()) {
        entry.image = std::move(spare.back());
        spare.pop_back();
    }
    frame.copyTo(entry.image);
    entry.time = time;
    used += frameBytes(entry.image);
    frames.push_back(std::move(entry));
}

void PreRoll::dropOldest()
{
    used -= frameBytes(frames.front().image);
    recycle(std::move(frames.front().image));
    frames.pop_front();
}

void PreRoll::writeOldest(const Writer& write)
{
    write(frames.front().image, frames.front().time);
    dropOldest();
}

void PreRoll::recycle(cv::Mat&& image)
{
    if (spare.size() < maxSpare)
        spare.push_back(std::move(image));
}
