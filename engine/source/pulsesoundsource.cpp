// SPDX-License-Identifier: GPL-2.0-or-later
#include "pulsesoundsource.h"

#include "opencvlog.h"

#include <QByteArray>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace {

// What the server is asked for: the engine's own format, as 16-bit samples.
constexpr int bytesPerFrame = SoundChunk::channels * 2;
// Ten milliseconds a packet: the server hands sound over as soon as that much
// was heard, which keeps the sound's times close to the moment it was made.
constexpr int fragmentBytes = SoundChunk::rate / 100 * bytesPerFrame;
// How far the sample count may fall behind the clock before the start is
// measured again (a dropped piece of sound, or a sound card slower than the
// system's clock), and over how much sound that is judged.
constexpr double driftTolerance = 0.02;
constexpr double driftWindow = 2.0;

// The process's open stream sockets that are connected to a server: a unix
// socket with a path, or TCP. What the sound server's connection can be.
std::set<int> serverSockets()
{
    std::set<int> sockets;
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return sockets;
    while (const dirent* entry = readdir(folder)) {
        bool ok = false;
        const int fd = QByteArray(entry->d_name).toInt(&ok);
        struct stat status
        {
        };
        if (!ok || fd == dirfd(folder) || fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode))
            continue;
        int type = 0;
        socklen_t typeLength = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
            continue;
        sockaddr_storage peer {};
        socklen_t peerLength = sizeof peer;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            continue;
        if (peer.ss_family == AF_UNIX) {
            const auto* address = reinterpret_cast<const sockaddr_un*>(&peer);
            if (peerLength <= sizeof(sa_family_t) || address->sun_path[0] == '\0')
                continue;
        } else if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) {
            continue;
        }
        sockets.insert(fd);
    }
    closedir(folder);
    return sockets;
}

} // namespace

struct PulseSoundSource::Private
{
    void cutConnection();
    void stamp(SoundChunk& chunk, double now);

    AVFormatContext* format = nullptr;
    AVPacket* packet = nullptr;
    QString name;

    std::atomic_bool interrupted { false };
    // FFmpeg's PulseAudio input waits for sound without looking at the format's
    // interrupt callback, so a source that delivers nothing (suspended, or a
    // server that stopped answering) would hold a read for ever. Shutting the
    // connection's socket down wakes it: the stream fails and the read
    // returns. The sockets are those the open made; while it runs they are
    // told apart from the rest by the ones there before it.
    std::mutex socketsMutex;
    bool opening = false;
    std::set<int> socketsBefore;
    std::set<int> connection;

    // Times: the sample count since the open, from a start (the monotonic time
    // of the first sample) that is the earliest any packet allows, since a
    // packet cannot arrive before its last sample was heard.
    qint64 framesRead = 0;
    bool started = false;
    double start = 0.0;
    double windowStart = 0.0;
    double windowEarliest = 0.0;
};

void PulseSoundSource::Private::cutConnection()
{
    std::lock_guard<std::mutex> lock(socketsMutex);
    std::set<int> sockets = connection;
    if (opening) {
        for (int fd : serverSockets()) {
            if (!socketsBefore.count(fd))
                sockets.insert(fd);
        }
    }
    for (int fd : sockets)
        shutdown(fd, SHUT_RDWR);
}

void PulseSoundSource::Private::stamp(SoundChunk& chunk, double now)
{
    const double streamTime = double(framesRead) / SoundChunk::rate;
    const double earliestStart = now - (streamTime + chunk.duration());
    if (!started || earliestStart < start) {
        start = earliestStart;
        started = true;
        windowStart = streamTime;
        windowEarliest = earliestStart;
    }
    windowEarliest = std::min(windowEarliest, earliestStart);
    if (streamTime - windowStart >= driftWindow) {
        // Every packet of the window came late: the count lost sound or runs
        // slow. The sound goes on from the start measured now, with a gap.
        if (windowEarliest > start + driftTolerance)
            start = windowEarliest;
        windowStart = streamTime;
        windowEarliest = earliestStart;
    }
    chunk.time = start + streamTime;
    framesRead += chunk.frames();
}

PulseSoundSource::PulseSoundSource()
    : d(std::make_unique<Private>())
{ }

PulseSoundSource::~PulseSoundSource()
{
    close();
}

bool PulseSoundSource::open(const QString& name, QString* error)
{
    close();
    static std::once_flag registered;
    std::call_once(registered, [] { avdevice_register_all(); });
    // libpulse's and the device library's complaints are the program's to word.
    if (!libraryLogsShown())
        av_log_set_level(AV_LOG_QUIET);

    d->name = name;
    const QString shownName = name.isEmpty() ? QStringLiteral("the default sound input")
                                             : QStringLiteral("the sound input \"%1\"").arg(name);
    const AVInputFormat* pulse = av_find_input_format("pulse");
    if (!pulse) {
        *error = QStringLiteral("FFmpeg's device library has no PulseAudio input");
        return false;
    }
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "sample_rate", SoundChunk::rate, 0);
    av_dict_set_int(&options, "channels", SoundChunk::channels, 0);
    av_dict_set_int(&options, "fragment_size", fragmentBytes, 0);
    // With the wall clock FFmpeg times packets by a filter that takes a second
    // to settle (half a second off at first) and follows every change of the
    // date; without it the times count samples, which stamp() puts on the
    // monotonic clock.
    av_dict_set(&options, "wallclock", "0", 0);
    av_dict_set(&options, "name", "zav-videocamera", 0);
    {
        std::lock_guard<std::mutex> lock(d->socketsMutex);
        d->opening = true;
        d->socketsBefore = serverSockets();
    }
    const QByteArray url = name.isEmpty() ? QByteArrayLiteral("default") : name.toUtf8();
    int result = d->interrupted ? AVERROR_EXIT
                                : avformat_open_input(&d->format, url.constData(), pulse, &options);
    av_dict_free(&options);
    {
        std::lock_guard<std::mutex> lock(d->socketsMutex);
        d->opening = false;
        if (result >= 0) {
            for (int fd : serverSockets()) {
                if (!d->socketsBefore.count(fd))
                    d->connection.insert(fd);
            }
        }
        d->socketsBefore.clear();
    }
    if (result < 0) {
        *error = QStringLiteral("Cannot open %1 on the PulseAudio server: %2")
                     .arg(shownName,
                         d->interrupted ? QStringLiteral("interrupted") : ffmpegErrorText(result));
        close();
        return false;
    }
    const AVCodecParameters* sound
        = d->format->nb_streams == 1 ? d->format->streams[0]->codecpar : nullptr;
    if (!sound || sound->codec_id != AV_CODEC_ID_PCM_S16LE || sound->sample_rate != SoundChunk::rate
        || sound->ch_layout.nb_channels != SoundChunk::channels) {
        *error
            = QStringLiteral("The PulseAudio server does not deliver %1 as 16-bit stereo at 48 kHz")
                  .arg(shownName);
        close();
        return false;
    }
    d->packet = av_packet_alloc();
    if (!d->packet) {
        *error = QStringLiteral("Out of memory for the sound input");
        close();
        return false;
    }
    return true;
}

bool PulseSoundSource::read(SoundChunk& chunk, QString* error)
{
    if (!d->format || d->interrupted)
        return false;
    for (;;) {
        const int result = av_read_frame(d->format, d->packet);
        if (d->interrupted) {
            av_packet_unref(d->packet);
            return false;
        }
        if (result < 0) {
            *error = QStringLiteral("%1 stopped: %2")
                         .arg(d->name.isEmpty()
                                 ? QStringLiteral("The default sound input")
                                 : QStringLiteral("The sound input \"%1\"").arg(d->name),
                             ffmpegErrorText(result));
            return false;
        }
        const double now = monotonicSeconds();
        const int frames = d->packet->size / bytesPerFrame;
        if (frames == 0) {
            av_packet_unref(d->packet);
            continue;
        }
        const auto* pcm = reinterpret_cast<const qint16*>(d->packet->data);
        chunk.samples.resize(std::size_t(frames) * SoundChunk::channels);
        for (std::size_t i = 0; i < chunk.samples.size(); ++i)
            chunk.samples[i] = float(qFromLittleEndian(pcm[i])) / 32768.0f;
        av_packet_unref(d->packet);
        d->stamp(chunk, now);
        return true;
    }
}

void PulseSoundSource::interrupt()
{
    d->interrupted = true;
    d->cutConnection();
}

void PulseSoundSource::close()
{
    {
        std::lock_guard<std::mutex> lock(d->socketsMutex);
        d->connection.clear();
    }
    av_packet_free(&d->packet);
    avformat_close_input(&d->format);
    d->framesRead = 0;
    d->started = false;
}
