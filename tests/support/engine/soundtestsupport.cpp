// SPDX-License-Identifier: GPL-2.0-or-later
#include "soundtestsupport.h"

#include "capturedframe.h"
#include "enginetestsupport.h"
#include "framesource.h"

#include <cmath>
#include <opencv2/core.hpp>

namespace {

// A click is the first sample above this after this long without one.
constexpr float clickLevel = 0.25f;
constexpr double clickQuiet = 0.25;
// A frame whose mean grey level is above this is a flash.
constexpr double flashLevel = 128.0;

} // namespace

bool writeFlashAndClickVideo(const QString& fileName)
{
    // Flashes and clicks every half second from 0.5 s: frame times and sample times are
    // exact multiples of 0.5 s at these rates, so both begin on the instant itself.
    const QString instant = QStringLiteral("gte(t,0.25)*lt(mod(t+0.00001,0.5),0.01)");
    return runFfmpeg({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("color=c=black:size=160x120:rate=20:duration=3,"
                       "drawbox=color=white:t=fill:enable='%1'")
            .arg(instant),
        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("aevalsrc=exprs='%1*0.8*sin(2*PI*1000*t)':s=44100:d=3").arg(instant),
        QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
        QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"),
        QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("mp4"),
        fileName });
}

QList<double> flashAndClickTimes()
{
    return { 0.5, 1.0, 1.5, 2.0, 2.5 };
}

bool findFlashesAndClicks(const QString& video, QList<double>* flashes, QList<double>* clicks)
{
    std::unique_ptr<FrameSource> source = makeMediaSource(video);
    source->setSoundWanted(true);
    if (!source->open(QSize(), 0))
        return false;
    std::vector<SoundChunk> sound;
    CapturedFrame frame;
    bool lit = false;
    while (source->grab(frame)) {
        const bool white = cv::mean(frame.grey())[0] > flashLevel;
        if (white && !lit)
            flashes->append(source->position());
        lit = white;
        // Taken as it comes, so that the source's limit on sound kept does not matter.
        source->takeSound(sound);
    }
    source->takeSound(sound);
    *clicks = clickOnsets(sound);
    return true;
}

QList<double> clickOnsets(const std::vector<SoundChunk>& chunks)
{
    QList<double> onsets;
    double lastLoud = -1e9;
    for (const SoundChunk& chunk : chunks) {
        for (qint64 i = 0; i < chunk.frames(); ++i) {
            const double time = chunk.time + static_cast<double>(i) / SoundChunk::rate;
            bool loud = false;
            for (int c = 0; c < SoundChunk::channels; ++c)
                loud = loud || std::abs(chunk.samples[i * SoundChunk::channels + c]) > clickLevel;
            if (!loud)
                continue;
            if (time - lastLoud > clickQuiet)
                onsets << time;
            lastLoud = time;
        }
    }
    return onsets;
}

double toneAmplitude(const std::vector<SoundChunk>& chunks, int channel, double frequency)
{
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / SoundChunk::rate);
    double s1 = 0.0, s2 = 0.0;
    qint64 count = 0;
    for (const SoundChunk& chunk : chunks) {
        for (qint64 i = 0; i < chunk.frames(); ++i) {
            const double s0
                = chunk.samples[i * SoundChunk::channels + channel] + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        count += chunk.frames();
    }
    if (count == 0)
        return 0.0;
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    return 2.0 * std::sqrt(std::max(0.0, power)) / static_cast<double>(count);
}
