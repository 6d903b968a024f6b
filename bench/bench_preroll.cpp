// SPDX-License-Identifier: GPL-2.0-or-later
// Cost of keeping the pre-roll: every frame between recordings is copied into
// the ring, so this is paid on every frame while video on motion is chosen.

#include "allocationcounter.h"
#include "captureconfig.h"
#include "preroll.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

namespace {

constexpr double fps = 25.0;

/** keep() with the ring full (10 s), as in a long quiet stretch: one frame in, one out. */
void BM_PreRollKeep(benchmark::State& state)
{
    const cv::Mat frame(static_cast<int>(state.range(1)), static_cast<int>(state.range(0)), CV_8UC3,
        cv::Scalar(40, 80, 120));
    PreRoll preRoll(10.0, CaptureConfig().preMotionMaxBytes);
    int index = 0;
    for (; index < 10 * fps + 1; ++index)
        preRoll.keep(frame, index / fps);
    const std::int64_t before = AllocationCounter::count();
    for (auto _ : state) {
        preRoll.keep(frame, index / fps);
        ++index;
    }
    state.counters["allocs"]
        = benchmark::Counter(static_cast<double>(AllocationCounter::count() - before),
            benchmark::Counter::kAvgIterations);
    state.counters["frames kept"] = preRoll.frameCount();
    state.counters["MB kept"] = static_cast<double>(preRoll.bytes()) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame.total()
        * static_cast<int64_t>(frame.elemSize()));
}
BENCHMARK(BM_PreRollKeep)->Args({ 640, 480 })->Args({ 1280, 720 })->Unit(benchmark::kMicrosecond);

} // namespace
