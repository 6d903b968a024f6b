// SPDX-License-Identifier: GPL-2.0-or-later
#include "soundtestsupport.h"

#include "capturedframe.h"
#include "enginetestsupport.h"
#include "framesource.h"

#include <QProcess>
#include <cmath>
#include <cstring>
#include <opencv2/core.hpp>

namespace {

// A click is the first sample above this after this long without one.
constexpr float clickLevel = 0.25f;
// Measured in seconds: a loud sample within this time of the previous loud one belongs to the same
// click.
constexpr double clickQuiet = 0.25;
// A frame whose mean grey level is above this is a flash.
constexpr double flashLevel = 128.0;

} // namespace

SoundChunk toneChunk(double time, double seconds, double frequency)
{
    SoundChunk chunk;
    chunk.time = time;
    // Rounded to whole frames; every channel of a frame gets the same value.
    const qint64 frames = std::llround(seconds * SoundChunk::rate);
    chunk.samples.resize(size_t(frames) * SoundChunk::channels);
    for (qint64 i = 0; i < frames; ++i) {
        // The phase runs on from the time, so consecutive chunks join without a click.
        const double t = time + double(i) / SoundChunk::rate;
        const float value
            = frequency > 0.0 ? float(0.5 * std::sin(2.0 * M_PI * frequency * t)) : 0.0f;
        for (int c = 0; c < SoundChunk::channels; ++c)
            chunk.samples[size_t(i) * SoundChunk::channels + size_t(c)] = value;
    }
    return chunk;
}

std::vector<float> decodedSound(const QString& path)
{
    QProcess ffmpeg;
    // ffmpeg decodes the first audio stream, mixes it to one channel, resamples it to
    // SoundChunk::rate and writes raw 32-bit little-endian floats to its output.
    ffmpeg.start(QStringLiteral("ffmpeg"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
            QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-ac"),
            QStringLiteral("1"), QStringLiteral("-ar"), QString::number(SoundChunk::rate),
            QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-") });
    // Waits up to 60 s; a timeout, a crash or a non-zero exit gives an empty vector.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit
        || ffmpeg.exitCode() != 0)
        return {};
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    // Integer division drops any trailing bytes that do not make a whole float.
    std::vector<float> samples(size_t(raw.size()) / sizeof(float));
    std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
    return samples;
}

double toneStrength(const float* samples, qint64 count, double frequency)
{
    if (count <= 0)
        return 0.0;
    // The Goertzel recurrence s[n] = x[n] + 2cos(w) s[n-1] - s[n-2], with w = 2 pi f / rate.
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / SoundChunk::rate);
    double previous = 0.0;
    double beforePrevious = 0.0;
    for (qint64 i = 0; i < count; ++i) {
        const double current = samples[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    // s1^2 + s2^2 - c s1 s2 is the squared DFT magnitude at the frequency. Dividing (A N / 2)^2 by
    // N^2 / 4 gives A^2, so a half-scale tone gives about 0.25.
    const double power = previous * previous + beforePrevious * beforePrevious
        - coefficient * previous * beforePrevious;
    // A sine of amplitude A gives (A N / 2)^2.
    return 4.0 * power / (double(count) * double(count));
}

double firstLoudSample(const std::vector<float>& samples, double level, double from)
{
    // The start index is floor(from * rate), with a negative from clamped to 0; returned times
    // still count from sample 0.
    for (size_t i = size_t(std::max(0.0, from * SoundChunk::rate)); i < samples.size(); ++i) {
        if (std::fabs(samples[i]) > level)
            return double(i) / SoundChunk::rate;
    }
    return -1.0;
}

double streamDuration(const QString& path, const QString& kind)
{
    // A fragmented MP4 states no duration per stream; the packets' ends tell it.
    QProcess ffprobe;
    // ffprobe prints one CSV line per packet of the chosen stream, holding pts_time and
    // duration_time.
    ffprobe.start(QStringLiteral("ffprobe"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
            kind + QStringLiteral(":0"), QStringLiteral("-show_entries"),
            QStringLiteral("packet=pts_time,duration_time"), QStringLiteral("-of"),
            QStringLiteral("csv=p=0"), path });
    if (!ffprobe.waitForFinished(60000) || ffprobe.exitCode() != 0)
        return -1.0;
    double start = -1.0;
    double end = -1.0;
    const QList<QByteArray> lines = ffprobe.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        // Blank lines, such as the one after the final newline, are skipped, and so are packets
        // whose pts is not a number.
        if (fields.size() < 2)
            continue;
        bool timed = false;
        const double pts = fields.at(0).toDouble(&timed);
        if (!timed)
            continue;
        // A duration that does not parse reads as 0, so that packet adds only its start.
        const double duration = fields.at(1).toDouble();
        if (start < 0.0 || pts < start)
            start = pts;
        end = std::max(end, pts + duration);
    }
    // The result runs from the earliest packet start, clamped to 0, to the latest end: packets at
    // 0.0 and 0.5, each 0.5 long, give 1.0.
    return start < 0.0 ? -1.0 : end - std::max(0.0, start);
}

bool writeFlashAndClickVideo(const QString& fileName)
{
    // Flashes and clicks every half second from 0.5 s: frame times and sample times are
    // exact multiples of 0.5 s at these rates, so both begin on the instant itself.
    const QString instant = QStringLiteral("gte(t,0.25)*lt(mod(t+0.00001,0.5),0.01)");
    // The expression is 1 from t = 0.25 on, within 0.01 s after each multiple of 0.5; the small
    // offset absorbs rounding of t. At t = 1.0, mod gives 0.00001 and the signal is on; at t =
    // 1.05, one 20 fps frame later, it gives 0.05 and is off.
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
    // These must match the instants the expression lights inside the 3 s footage: the multiples of
    // 0.5 from 0.5 to 2.5.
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
        // Only a change from dark to white is recorded, so a run of white frames counts once, at
        // the first frame's position.
        const bool white = cv::mean(frame.grey())[0] > flashLevel;
        if (white && !lit)
            flashes->append(source->position());
        lit = white;
        // Taken as it comes, so that the source's limit on sound kept does not matter.
        source->takeSound(sound);
    }
    // A final take collects sound that arrived after the last frame.
    source->takeSound(sound);
    *clicks = clickOnsets(sound);
    return true;
}

QList<double> clickOnsets(const std::vector<SoundChunk>& chunks)
{
    QList<double> onsets;
    // Starting far in the past lets the very first loud sample count as an onset.
    double lastLoud = -1e9;
    for (const SoundChunk& chunk : chunks) {
        for (qint64 i = 0; i < chunk.frames(); ++i) {
            const double time = chunk.time + static_cast<double>(i) / SoundChunk::rate;
            bool loud = false;
            for (int c = 0; c < SoundChunk::channels; ++c)
                loud = loud || std::abs(chunk.samples[i * SoundChunk::channels + c]) > clickLevel;
            if (!loud)
                continue;
            // Each loud sample moves lastLoud, so the dips between the peaks of a 1 kHz burst
            // never open a 0.25 s gap and the burst yields one onset. After a click ending near
            // 0.51, the next at 1.0 follows a gap of 0.49 and counts.
            if (time - lastLoud > clickQuiet)
                onsets << time;
            lastLoud = time;
        }
    }
    return onsets;
}

double toneAmplitude(const std::vector<SoundChunk>& chunks, int channel, double frequency)
{
    std::vector<float> samples;
    for (const SoundChunk& chunk : chunks) {
        for (qint64 i = 0; i < chunk.frames(); ++i)
            samples.push_back(chunk.samples[size_t(i) * SoundChunk::channels + size_t(channel)]);
    }
    // The square root of the Goertzel strength is the amplitude: a half-scale toneChunk gives
    // about 0.5.
    return std::sqrt(toneStrength(samples.data(), qint64(samples.size()), frequency));
}
