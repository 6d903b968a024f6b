// SPDX-License-Identifier: GPL-2.0-or-later
#include "soundtestsupport.h"

#include <QProcess>
#include <cmath>
#include <cstring>

SoundChunk toneChunk(double time, double seconds, double frequency)
{
    SoundChunk chunk;
    chunk.time = time;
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
    ffmpeg.start(QStringLiteral("ffmpeg"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
            QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-ac"),
            QStringLiteral("1"), QStringLiteral("-ar"), QString::number(SoundChunk::rate),
            QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-") });
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitStatus() != QProcess::NormalExit
        || ffmpeg.exitCode() != 0)
        return {};
    const QByteArray raw = ffmpeg.readAllStandardOutput();
    std::vector<float> samples(size_t(raw.size()) / sizeof(float));
    std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
    return samples;
}

double toneStrength(const float* samples, qint64 count, double frequency)
{
    if (count <= 0)
        return 0.0;
    const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / SoundChunk::rate);
    double previous = 0.0;
    double beforePrevious = 0.0;
    for (qint64 i = 0; i < count; ++i) {
        const double current = samples[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    const double power = previous * previous + beforePrevious * beforePrevious
        - coefficient * previous * beforePrevious;
    // A sine of amplitude A gives (A N / 2)^2.
    return 4.0 * power / (double(count) * double(count));
}

double firstLoudSample(const std::vector<float>& samples, double level, double from)
{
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
        if (fields.size() < 2)
            continue;
        bool timed = false;
        const double pts = fields.at(0).toDouble(&timed);
        if (!timed)
            continue;
        const double duration = fields.at(1).toDouble();
        if (start < 0.0 || pts < start)
            start = pts;
        end = std::max(end, pts + duration);
    }
    return start < 0.0 ? -1.0 : end - std::max(0.0, start);
}
