// SPDX-License-Identifier: GPL-2.0-or-later
#include "mp4videosink.h"

#include "opencvlog.h"
#include "soundchunk.h"

#include <QFile>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// Fine enough for any camera's clock, and what players expect of video.
constexpr AVRational timeBase { 1, 90000 };
constexpr AVRational soundTimeBase { 1, SoundChunk::rate };

// Sound this far from where it belongs is moved there (by silence or by
// leaving samples out); closer, it plays on as it is, so that a clock's jitter
// does not chop it. Well within a frame.
constexpr double soundSlack = 0.02;
// Sound that lags the pictures by more than this is not coming (a microphone
// that went away): the track goes on in silence.
constexpr double soundGiveUp = 1.0;

} // namespace

struct Mp4VideoSink::Private
{
    bool start(const QString& path, const cv::Size& size, double fps, QString* error);
    void encode(const cv::Mat& frame, double time);
    void drain(bool flush);
    bool startSound(QString* error);
    /** Sound samples given so far, per channel, from the file's start. */
    qint64 soundPosition() const
    {
        return soundDelay + soundSent + qint64(pendingSound.size()) / SoundChunk::channels;
    }
    void appendSound(const float* samples, qint64 frames);
    void appendSilence(qint64 frames);
    void encodeSound(bool last);
    void drainSound(bool flush);
    void finishSound();
    void close();

    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* picture = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    cv::Size inputSize;
    double fps = 25.0;
    qint64 frames = 0;
    qint64 lastPts = -1;
    double nextKeyTime = 0.0;
    bool failed = false;

    bool withSound = false;
    AVCodecContext* soundCodec = nullptr;
    AVStream* soundStream = nullptr;
    AVFrame* soundFrame = nullptr;
    // Interleaved samples waiting for a whole encoder frame.
    std::vector<float> pendingSound;
    // Samples per channel handed to the encoder.
    qint64 soundSent = 0;
    // The encoder's priming: samples of silence it puts before the first.
    qint64 soundDelay = 0;
};

Mp4VideoSink::Mp4VideoSink()
    : d(std::make_unique<Private>())
{
    // x264 prints its settings and statistics for every file: not the program's to print.
    if (!libraryLogsShown())
        av_log_set_level(AV_LOG_QUIET);
}

Mp4VideoSink::~Mp4VideoSink()
{
    release();
}

bool Mp4VideoSink::open(const QString& path, const cv::Size& size, double fps, QString* error)
{
    release();
    if (d->start(path, size, fps, error))
        return true;
    d->close();
    return false;
}

bool Mp4VideoSink::Private::start(
    const QString& path, const cv::Size& size, double fps, QString* error)
{
    const QByteArray file = QFile::encodeName(path);
    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264) {
        *error = QStringLiteral("FFmpeg's libraries have no H.264 encoder (libx264)");
        return false;
    }
    if (avformat_alloc_output_context2(&format, nullptr, "mp4", file.constData()) < 0) {
        *error = QStringLiteral("FFmpeg's libraries cannot write MP4 files");
        return false;
    }
    stream = avformat_new_stream(format, nullptr);
    codec = avcodec_alloc_context3(h264);
    picture = av_frame_alloc();
    packet = av_packet_alloc();
    if (!stream || !codec || !picture || !packet) {
        *error = QStringLiteral("Out of memory for the video encoder");
        return false;
    }
    inputSize = size;
    this->fps = fps;
    frames = 0;
    lastPts = -1;
    nextKeyTime = 0.0;
    failed = false;
    // 4:2:0 needs an even size: the last row or column of an odd one is left out.
    codec->width = size.width & ~1;
    codec->height = size.height & ~1;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->time_base = timeBase;
    codec->framerate = av_d2q(fps, 1000);
    // Key frames come by time (see encode()), every second whatever the camera's rate.
    codec->gop_size = std::max(1, int(std::lround(fps)) * 10);
    codec->max_b_frames = 0;
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(codec->priv_data, "preset", Mp4VideoSink::preset, 0);
    av_opt_set(codec->priv_data, "crf", QByteArray::number(Mp4VideoSink::quality).constData(), 0);
    av_opt_set(codec->priv_data, "forced-idr", "1", 0);
    int result = avcodec_open2(codec, h264, nullptr);
    if (result < 0) {
        *error = QStringLiteral("The H.264 encoder cannot record %1x%2 frames: %3")
                     .arg(size.width)
                     .arg(size.height)
                     .arg(ffmpegErrorText(result));
        return false;
    }
    avcodec_parameters_from_context(stream->codecpar, codec);
    stream->time_base = timeBase;
    if (withSound && !startSound(error))
        return false;

    picture->format = codec->pix_fmt;
    picture->width = codec->width;
    picture->height = codec->height;
    if ((result = av_frame_get_buffer(picture, 0)) < 0) {
        *error = QStringLiteral("Out of memory for the video encoder: %1")
                     .arg(ffmpegErrorText(result));
        return false;
    }
    scaler = sws_getContext(size.width, size.height, AV_PIX_FMT_BGR24, codec->width, codec->height,
        AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler) {
        *error = QStringLiteral("Cannot convert %1x%2 frames for the H.264 encoder")
                     .arg(size.width)
                     .arg(size.height);
        return false;
    }

    if ((result = avio_open(&format->pb, file.constData(), AVIO_FLAG_WRITE)) < 0) {
        *error = ffmpegErrorText(result);
        return false;
    }
    // The index goes with each fragment instead of at the end, which a cut
    // recording never reaches.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    result = avformat_write_header(format, &options);
    av_dict_free(&options);
    if (result < 0) {
        *error = QStringLiteral("Cannot start the MP4 file: %1").arg(ffmpegErrorText(result));
        return false;
    }
    return true;
}

bool Mp4VideoSink::Private::startSound(QString* error)
{
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac) {
        *error = QStringLiteral("FFmpeg's libraries have no AAC encoder");
        return false;
    }
    soundStream = avformat_new_stream(format, nullptr);
    soundCodec = avcodec_alloc_context3(aac);
    soundFrame = av_frame_alloc();
    if (!soundStream || !soundCodec || !soundFrame) {
        *error = QStringLiteral("Out of memory for the sound encoder");
        return false;
    }
    soundCodec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    soundCodec->sample_rate = SoundChunk::rate;
    av_channel_layout_default(&soundCodec->ch_layout, SoundChunk::channels);
    soundCodec->bit_rate = Mp4VideoSink::soundBitRate;
    soundCodec->time_base = soundTimeBase;
    if (format->oformat->flags & AVFMT_GLOBALHEADER)
        soundCodec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(soundCodec, aac, nullptr);
    if (result < 0) {
        *error = QStringLiteral("The AAC encoder cannot start: %1").arg(ffmpegErrorText(result));
        return false;
    }
    avcodec_parameters_from_context(soundStream->codecpar, soundCodec);
    soundStream->time_base = soundTimeBase;
    soundFrame->format = soundCodec->sample_fmt;
    soundFrame->sample_rate = soundCodec->sample_rate;
    av_channel_layout_copy(&soundFrame->ch_layout, &soundCodec->ch_layout);
    soundFrame->nb_samples = soundCodec->frame_size;
    if ((result = av_frame_get_buffer(soundFrame, 0)) < 0) {
        *error = QStringLiteral("Out of memory for the sound encoder: %1")
                     .arg(ffmpegErrorText(result));
        return false;
    }
    pendingSound.clear();
    soundSent = 0;
    // A player plays the priming as sound unless told to skip it, which a
    // fragmented file cannot tell: the track starts with it at 0, and the
    // pictures and the sound given both begin after it, so that neither the
    // first moment of sound is lost nor the sound lags the pictures.
    soundDelay = soundCodec->initial_padding;
    return true;
}

void Mp4VideoSink::setSound(bool withSound)
{
    d->withSound = withSound;
}

void Mp4VideoSink::writeSound(const SoundChunk& chunk)
{
    if (!d->soundCodec || d->failed || chunk.samples.empty())
        return;
    const float* samples = chunk.samples.data();
    qint64 frames = chunk.frames();
    const qint64 at = std::llround(chunk.time * SoundChunk::rate) + d->soundDelay;
    const qint64 position = d->soundPosition();
    const qint64 slack = std::llround(soundSlack * SoundChunk::rate);
    if (at > position + slack) {
        d->appendSilence(at - position);
    } else if (at < position - slack) {
        // Already heard: only what comes after goes in.
        const qint64 overlap = std::min(frames, position - at);
        samples += overlap * SoundChunk::channels;
        frames -= overlap;
    }
    d->appendSound(samples, frames);
}

void Mp4VideoSink::Private::appendSound(const float* samples, qint64 frames)
{
    pendingSound.insert(pendingSound.end(), samples, samples + frames * SoundChunk::channels);
    encodeSound(false);
}

void Mp4VideoSink::Private::appendSilence(qint64 frames)
{
    pendingSound.resize(pendingSound.size() + size_t(frames) * SoundChunk::channels, 0.0f);
    encodeSound(false);
}

void Mp4VideoSink::Private::encodeSound(bool last)
{
    const int frameSize = soundCodec->frame_size;
    size_t used = 0;
    const size_t available = pendingSound.size() / SoundChunk::channels;
    // Sound waits until the pictures reach it (a pre-roll's pictures come
    // after their sound), so that the track never runs past the last frame.
    const qint64 shown = lastPts < 0
        ? 0
        : std::llround(
            (double(lastPts) * timeBase.num / timeBase.den + 1.0 / fps) * SoundChunk::rate);
    while (!failed
        && ((available - used >= size_t(frameSize) && soundDelay + soundSent + frameSize <= shown)
            || (last && used < available))) {
        const int count = int(std::min<size_t>(frameSize, available - used));
        if (av_frame_make_writable(soundFrame) < 0) {
            failed = true;
            break;
        }
        // The encoder takes one plane per channel.
        const float* in = pendingSound.data() + used * SoundChunk::channels;
        auto* left = reinterpret_cast<float*>(soundFrame->data[0]);
        auto* right = reinterpret_cast<float*>(soundFrame->data[1]);
        for (int i = 0; i < count; ++i) {
            left[i] = in[2 * i];
            right[i] = in[2 * i + 1];
        }
        soundFrame->nb_samples = count;
        soundFrame->pts = soundDelay + soundSent;
        soundSent += count;
        used += size_t(count);
        if (avcodec_send_frame(soundCodec, soundFrame) < 0) {
            failed = true;
            break;
        }
        drainSound(false);
    }
    soundFrame->nb_samples = frameSize;
    pendingSound.erase(pendingSound.begin(), pendingSound.begin() + used * SoundChunk::channels);
}

void Mp4VideoSink::Private::drainSound(bool flush)
{
    if (flush)
        avcodec_send_frame(soundCodec, nullptr);
    while (avcodec_receive_packet(soundCodec, packet) == 0) {
        av_packet_rescale_ts(packet, soundCodec->time_base, soundStream->time_base);
        packet->stream_index = soundStream->index;
        if (av_interleaved_write_frame(format, packet) < 0)
            failed = true;
    }
}

void Mp4VideoSink::Private::finishSound()
{
    // The track lasts as long as the pictures: silence up to the end of the
    // last frame, and nothing after it.
    const double pictureEnd
        = lastPts < 0 ? 0.0 : double(lastPts) * timeBase.num / timeBase.den + 1.0 / fps;
    const qint64 end = std::llround(pictureEnd * SoundChunk::rate);
    const qint64 position = soundPosition();
    if (end > position) {
        appendSilence(end - position);
    } else if (end < position) {
        const qint64 surplus
            = std::min<qint64>(position - end, qint64(pendingSound.size()) / SoundChunk::channels);
        pendingSound.resize(pendingSound.size() - size_t(surplus) * SoundChunk::channels);
    }
    encodeSound(true);
    drainSound(true);
}

void Mp4VideoSink::write(const cv::Mat& frame)
{
    write(frame, double(d->frames) / d->fps);
}

void Mp4VideoSink::write(const cv::Mat& frame, double time)
{
    if (!d->format || d->failed || frame.empty())
        return;
    d->encode(frame, time);
    if (d->soundCodec) {
        // Sound that lags far behind is not coming: silence keeps the track up
        // with the pictures, so that players do not stall at its end.
        const qint64 behind = std::llround((time - soundGiveUp) * SoundChunk::rate) + d->soundDelay;
        if (behind > d->soundPosition())
            d->appendSilence(behind - d->soundPosition());
        else
            d->encodeSound(false);
    }
}

void Mp4VideoSink::Private::encode(const cv::Mat& frame, double time)
{
    if (av_frame_make_writable(picture) < 0) {
        failed = true;
        return;
    }
    const uint8_t* source[1] = { frame.data };
    const int sourceStride[1] = { int(frame.step[0]) };
    sws_scale(scaler, source, sourceStride, 0, frame.rows, picture->data, picture->linesize);
    // The encoder needs rising times; two frames within one tick keep their order.
    // With sound the pictures start after the AAC priming, as the sound does.
    const double offset = soundCodec ? double(soundDelay) / SoundChunk::rate : 0.0;
    qint64 pts = std::llround((time + offset) * timeBase.den / timeBase.num);
    if (pts <= lastPts)
        pts = lastPts + 1;
    lastPts = pts;
    picture->pts = pts;
    // A key frame opens each fragment: one a second keeps the loss of a cut to a second.
    if (time >= nextKeyTime) {
        picture->pict_type = AV_PICTURE_TYPE_I;
        nextKeyTime = std::floor(time) + 1.0;
    } else {
        picture->pict_type = AV_PICTURE_TYPE_NONE;
    }
    ++frames;
    if (avcodec_send_frame(codec, picture) < 0) {
        failed = true;
        return;
    }
    drain(false);
}

void Mp4VideoSink::Private::drain(bool flush)
{
    if (flush)
        avcodec_send_frame(codec, nullptr);
    while (avcodec_receive_packet(codec, packet) == 0) {
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        // The last frame lasts one frame at the recording's rate; the others until the next.
        if (packet->duration <= 0)
            packet->duration = std::max<int64_t>(
                1, std::llround(stream->time_base.den / fps / stream->time_base.num));
        // A write that fails (a full disk) leaves the fragments before it playable;
        // the recorder finds out by its own checks.
        const bool key = packet->flags & AV_PKT_FLAG_KEY;
        if (av_interleaved_write_frame(format, packet) < 0)
            failed = true;
        // A key frame closed the fragment before it: on to the disk with it, so
        // that a process killed now leaves it whole.
        else if (key)
            avio_flush(format->pb);
    }
}

bool Mp4VideoSink::release()
{
    bool whole = true;
    if (d->format && d->format->pb) {
        if (d->codec && avcodec_is_open(d->codec))
            d->drain(true);
        if (d->soundCodec && avcodec_is_open(d->soundCodec) && !d->failed)
            d->finishSound();
        // A write that failed on the way (a full disk) may have cut a fragment
        // short: such a file is left for the next start to make whole.
        whole = av_write_trailer(d->format) >= 0;
        whole = avio_closep(&d->format->pb) >= 0 && whole && !d->failed;
    }
    d->close();
    return whole;
}

void Mp4VideoSink::Private::close()
{
    if (format && format->pb)
        avio_closep(&format->pb);
    avformat_free_context(format);
    format = nullptr;
    stream = nullptr;
    avcodec_free_context(&codec);
    av_frame_free(&picture);
    soundStream = nullptr;
    avcodec_free_context(&soundCodec);
    av_frame_free(&soundFrame);
    pendingSound.clear();
    soundSent = 0;
    av_packet_free(&packet);
    sws_freeContext(scaler);
    scaler = nullptr;
}
