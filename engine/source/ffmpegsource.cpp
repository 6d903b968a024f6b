// SPDX-License-Identifier: GPL-2.0-or-later
#include "ffmpegsource.h"

#include "capturedframe.h"
#include "opencvlog.h"

#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <opencv2/core.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// A read of a stalled stream gives up after this long; the session then counts
// a failed read and, after its own grace, takes the source as lost.
constexpr std::chrono::milliseconds readPatience(5000);
// Packets of other streams (audio, subtitles) skipped in a row before the file counts as ended.
constexpr int maxOtherPackets = 4096;
// Packets the decoder may refuse in a row before the file counts as ended.
constexpr int maxDecodeFailures = 64;
// Sound nobody takes is kept this long; older sound is dropped first.
constexpr qint64 maxBufferedSoundFrames = 10 * SoundChunk::rate;
// A sound frame whose time is this close to where the last one ended follows on from it:
// containers round their times (Matroska to milliseconds), which is no gap in the sound.
constexpr double soundTimeSlack = 0.005;

double seconds(AVRational r)
{
    return r.num == 0 || r.den == 0 ? 0.0 : static_cast<double>(r.num) / r.den;
}

/** Gives up a blocking open or read once its time is up. */
struct Deadline
{
    std::chrono::steady_clock::time_point end;
    bool armed = false;

    void arm(std::chrono::milliseconds patience)
    {
        end = std::chrono::steady_clock::now() + patience;
        armed = true;
    }
    void disarm() { armed = false; }

    static int expired(void* opaque)
    {
        const Deadline* deadline = static_cast<const Deadline*>(opaque);
        return deadline->armed && std::chrono::steady_clock::now() > deadline->end ? 1 : 0;
    }
};

/**
 * BGR pictures the way OpenCV's backend makes them: one swscale context from the
 * decoder's coded size and pixel format to BGR24 with the same flags, made once
 * (it is costly to make) and kept while the size and format stay.
 */
class BgrConverter
{
public:
    ~BgrConverter() { sws_freeContext(context); }

    bool convert(const AVFrame* frame, const cv::Size& coded, const cv::Size& size, cv::Mat& out)
    {
        if (!context || coded != codedSize || frame->format != format) {
            sws_freeContext(context);
            context = sws_getContext(coded.width, coded.height,
                static_cast<AVPixelFormat>(frame->format), coded.width, coded.height,
                AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
            codedSize = coded;
            format = frame->format;
        }
        if (!context)
            return false;
        // The picture is converted at its coded size, of which the frame is the top left part.
        const bool whole = size == coded;
        cv::Mat& target = whole ? out : codedPicture;
        makePadded(target, coded);
        uint8_t* planes[4] = { target.data, nullptr, nullptr, nullptr };
        int strides[4] = { static_cast<int>(target.step), 0, 0, 0 };
        sws_scale(context, frame->data, frame->linesize, 0, frame->height, planes, strides);
        if (!whole)
            target(cv::Rect(cv::Point(), size)).copyTo(out);
        return true;
    }

private:
    // Rows start 32-byte aligned and a spare row follows, as in the buffers OpenCV converts
    // into: swscale's vector code may write a little past a row's last pixel.
    static void makePadded(cv::Mat& picture, const cv::Size& size)
    {
        const size_t step = (static_cast<size_t>(size.width) * 3 + 31) & ~size_t(31);
        if (picture.size() == size && picture.type() == CV_8UC3 && picture.step == step)
            return;
        cv::Mat storage(size.height + 1, static_cast<int>(step), CV_8UC1);
        picture = storage(cv::Rect(0, 0, size.width * 3, size.height)).reshape(3);
    }

    SwsContext* context = nullptr;
    cv::Size codedSize;
    int format = -1;
    cv::Mat codedPicture;
};

/** A decoded frame, kept as the decoder made it until someone asks for a picture. */
class DecodedPicture : public CapturedFrame::Picture
{
public:
    DecodedPicture()
        : frame(av_frame_alloc())
    { }
    ~DecodedPicture() override { av_frame_free(&frame); }
    DecodedPicture(const DecodedPicture&) = delete;
    DecodedPicture& operator=(const DecodedPicture&) = delete;

    cv::Size size() const override
    {
        return rotation == 90 || rotation == 270 ? cv::Size(plainSize.height, plainSize.width)
                                                 : plainSize;
    }

    void toBgr(cv::Mat& bgr) const override
    {
        if (rotation == 0) {
            if (!converter->convert(frame, codedSize, plainSize, bgr))
                bgr.release();
            return;
        }
        if (!converter->convert(frame, codedSize, plainSize, unrotated)) {
            bgr.release();
            return;
        }
        cv::rotate(unrotated, bgr,
            rotation == 90        ? cv::ROTATE_90_CLOCKWISE
                : rotation == 180 ? cv::ROTATE_180
                                  : cv::ROTATE_90_COUNTERCLOCKWISE);
    }

    AVFrame* frame;
    std::shared_ptr<BgrConverter> converter;
    cv::Size codedSize;
    // The frame before rotation.
    cv::Size plainSize;
    // Clockwise, as the stream's display matrix asks: 0, 90, 180 or 270.
    int rotation = 0;

private:
    mutable cv::Mat unrotated;
};

/**
 * The input's own sound: decoded from the packets that reading the pictures
 * meets, converted to SoundChunk's format and kept until it is taken. A stream
 * whose sound cannot be decoded is told once and left without sound; the
 * pictures go on whatever happens here.
 */
class SoundDecoder
{
public:
    SoundDecoder() = default;
    ~SoundDecoder() { close(); }
    SoundDecoder(const SoundDecoder&) = delete;
    SoundDecoder& operator=(const SoundDecoder&) = delete;

    /**
     * Opens the best audio stream of @p format that goes with the picture's
     * stream @p video; false (and nothing to decode) without one. Times are
     * taken less @p startOffset seconds, the picture's own start.
     */
    bool open(AVFormatContext* format, int video, double startOffset, const QString& inputName)
    {
        name = inputName;
        const AVCodec* codec = nullptr;
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, video, &codec, 0);
        if (index == AVERROR_STREAM_NOT_FOUND)
            return false;
        if (index < 0 || !codec) {
            giveUp("no decoder for it");
            return false;
        }
        stream = format->streams[index];
        decoder = avcodec_alloc_context3(codec);
        frame = av_frame_alloc();
        bool ok = decoder && frame && avcodec_parameters_to_context(decoder, stream->codecpar) >= 0;
        if (ok) {
            // Without it the decoder cannot time what it drops (an encoder's priming samples).
            decoder->pkt_timebase = stream->time_base;
            decoder->thread_count = 1;
            ok = avcodec_open2(decoder, codec, nullptr) >= 0;
        }
        if (!ok) {
            giveUp("its decoder does not open");
            return false;
        }
        offset = startOffset;
        return true;
    }

    int streamIndex() const { return decoder ? stream->index : -1; }

    /** Decodes @p packet of the sound's stream. */
    void decode(const AVPacket* packet)
    {
        if (!decoder)
            return;
        if (avcodec_send_packet(decoder, packet) < 0) {
            // A damaged packet loses its own sound only; a stream that refuses all is broken.
            if (++failures > maxDecodeFailures)
                giveUp("its packets do not decode");
            return;
        }
        receive();
    }

    /** Gives up what the decoder and resampler still hold, at the end of the input. */
    void drain()
    {
        if (!decoder || drained)
            return;
        drained = true;
        if (avcodec_send_packet(decoder, nullptr) >= 0)
            receive();
        if (resampler)
            convert(nullptr);
    }

    void take(std::vector<SoundChunk>& out)
    {
        for (SoundChunk& chunk : chunks)
            out.push_back(std::move(chunk));
        chunks.clear();
        bufferedFrames = 0;
    }

    void close()
    {
        swr_free(&resampler);
        av_channel_layout_uninit(&inLayout);
        inFormat = -1;
        av_frame_free(&frame);
        avcodec_free_context(&decoder);
        stream = nullptr;
    }

private:
    void receive()
    {
        int received = 0;
        while (decoder && (received = avcodec_receive_frame(decoder, frame)) >= 0) {
            failures = 0;
            const bool ready = frame->nb_samples > 0 && prepareResampler();
            if (!decoder)
                return; // given up
            if (ready)
                convert(frame);
            av_frame_unref(frame);
        }
        if (decoder && received != AVERROR(EAGAIN) && received != AVERROR_EOF
            && ++failures > maxDecodeFailures)
            giveUp("its packets do not decode");
    }

    // Where the frame's first sample belongs, on the clock of the pictures.
    double startOf(const AVFrame* decoded) const
    {
        return static_cast<double>(decoded->best_effort_timestamp) * av_q2d(stream->time_base)
            - offset;
    }

    // A resampler for the decoded frame's own format, made again when the format changes.
    bool prepareResampler()
    {
        AVChannelLayout layout {};
        if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0)
            av_channel_layout_default(&layout,
                std::max(1,
                    frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels
                                                     : decoder->ch_layout.nb_channels));
        else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0)
            return false;
        const bool same = resampler && frame->format == inFormat && frame->sample_rate == inRate
            && av_channel_layout_compare(&layout, &inLayout) == 0;
        if (same) {
            av_channel_layout_uninit(&layout);
            return true;
        }
        swr_free(&resampler);
        av_channel_layout_uninit(&inLayout);
        inLayout = layout;
        inFormat = frame->format;
        inRate = frame->sample_rate;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (inRate <= 0
            || swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_FLT, SoundChunk::rate,
                   &inLayout, static_cast<AVSampleFormat>(inFormat), inRate, 0, nullptr)
                < 0
            || swr_init(resampler) < 0) {
            giveUp("its sample format cannot be converted");
            return false;
        }
        return true;
    }

    // Converts @p decoded (nullptr: what the resampler still holds) into a chunk.
    void convert(const AVFrame* decoded)
    {
        double time = nextTime;
        if (decoded && decoded->best_effort_timestamp != AV_NOPTS_VALUE) {
            // Samples of earlier frames still in the resampler come out first.
            time = startOf(decoded)
                - static_cast<double>(swr_get_delay(resampler, SoundChunk::rate))
                    / SoundChunk::rate;
            if (haveNext && std::abs(time - nextTime) < soundTimeSlack)
                time = nextTime;
        }
        const int room = swr_get_out_samples(resampler, decoded ? decoded->nb_samples : 0);
        if (room <= 0)
            return;
        SoundChunk chunk;
        chunk.samples.resize(static_cast<size_t>(room) * SoundChunk::channels);
        uint8_t* out = reinterpret_cast<uint8_t*>(chunk.samples.data());
        const int made = swr_convert(resampler, &out, room,
            decoded ? const_cast<const uint8_t**>(decoded->extended_data) : nullptr,
            decoded ? decoded->nb_samples : 0);
        if (made <= 0)
            return;
        chunk.samples.resize(static_cast<size_t>(made) * SoundChunk::channels);
        chunk.time = time;
        nextTime = chunk.endTime();
        haveNext = true;
        bufferedFrames += chunk.frames();
        chunks.push_back(std::move(chunk));
        while (bufferedFrames - chunks.front().frames() >= maxBufferedSoundFrames) {
            bufferedFrames -= chunks.front().frames();
            chunks.pop_front();
        }
    }

    void giveUp(const char* why)
    {
        qWarning("%s: its sound cannot be used (%s); the pictures go on without it.",
            qPrintable(name), why);
        close();
    }

    QString name;
    AVStream* stream = nullptr;
    AVCodecContext* decoder = nullptr;
    AVFrame* frame = nullptr;
    SwrContext* resampler = nullptr;
    AVChannelLayout inLayout {};
    int inFormat = -1;
    int inRate = 0;
    double offset = 0.0;
    double nextTime = 0.0;
    bool haveNext = false;
    bool drained = false;
    int failures = 0;
    std::deque<SoundChunk> chunks;
    qint64 bufferedFrames = 0;
};

} // namespace

struct FfmpegSource::Private
{
    QString name;
    bool live = false;

    Deadline deadline;
    // Without a limit a silent server held the open for FFmpeg's own 30 s.
    std::chrono::milliseconds openPatience { 10000 };
    AVFormatContext* format = nullptr;
    AVCodecContext* decoder = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    int rotation = 0;
    std::shared_ptr<BgrConverter> converter;
    // The picture being filled; a new one only while a frame still holds the last.
    std::shared_ptr<DecodedPicture> current;

    double fps = 0.0;
    qint64 frames = 0;
    qint64 framesRead = 0;
    double lastTime = 0.0;
    bool countFrames = false;
    bool ended = false;

    bool soundWanted = false;
    std::unique_ptr<SoundDecoder> sound;

    bool open();
    void close();
    bool decode(AVFrame* frame);
    DecodedPicture* next();
    double frameTime(const AVFrame* frame);
    double streamTime(const AVFrame* frame) const;
    double startOffset() const;
};

bool FfmpegSource::Private::open()
{
    format = avformat_alloc_context();
    if (!format)
        return false;
    format->interrupt_callback.callback = &Deadline::expired;
    format->interrupt_callback.opaque = &deadline;
    deadline.arm(openPatience);
    AVDictionary* options = nullptr;
    // RTSP cameras over TCP first: UDP loses packets, and with them parts of pictures.
    av_dict_set(&options, "rtsp_flags", "prefer_tcp", 0);
    const QByteArray path = name.toLocal8Bit();
    const int opened = avformat_open_input(&format, path.constData(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        format = nullptr; // freed by avformat_open_input
        deadline.disarm();
        return false;
    }
    bool ok = avformat_find_stream_info(format, nullptr) >= 0;
    for (unsigned i = 0; ok && i < format->nb_streams && !stream; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            stream = format->streams[i];
    }
    const AVCodec* codec = stream ? avcodec_find_decoder(stream->codecpar->codec_id) : nullptr;
    decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    ok = decoder && avcodec_parameters_to_context(decoder, stream->codecpar) >= 0;
    if (ok) {
        // One thread costs a file the least processor time per frame; a camera's stream
        // must keep up with the camera.
        decoder->thread_count = live ? 0 : 1;
        ok = avcodec_open2(decoder, codec, nullptr) >= 0;
    }
    packet = ok ? av_packet_alloc() : nullptr;
    deadline.disarm();
    if (!ok || !packet)
        return false;

    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (matrix) {
        // Turned the way OpenCV 4.6's backend turns it: by the matrix's angle, taken clockwise
        // (tst_framesource compares the two on a phone-style clip).
        int angle = static_cast<int>(
            std::lround(av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix))));
        if (angle < 0)
            angle += 360;
        rotation = angle == 90 || angle == 180 || angle == 270 ? angle : 0;
    }
    fps = seconds(av_guess_frame_rate(format, stream, nullptr));
    frames = stream->nb_frames;
    if (frames == 0) {
        double duration = static_cast<double>(format->duration) / AV_TIME_BASE;
        if (duration < 0.000025)
            duration = static_cast<double>(stream->duration) * seconds(stream->time_base);
        frames = static_cast<qint64>(std::floor(duration * fps + 0.5));
    }
    converter = std::make_shared<BgrConverter>();
    if (soundWanted) {
        sound = std::make_unique<SoundDecoder>();
        if (!sound->open(format, stream->index, startOffset(), name))
            sound.reset();
    }
    return true;
}

void FfmpegSource::Private::close()
{
    sound.reset();
    av_packet_free(&packet);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    stream = nullptr;
    rotation = 0;
    // A frame may still hold the last picture; it keeps its data and its converter.
    current.reset();
    converter.reset();
}

// The next frame of the video stream into @p frame; false at the end (or where the file is
// cut off, which is the end just the same), after the decoder has given up all it holds.
bool FfmpegSource::Private::decode(AVFrame* frame)
{
    // A container that states its length is not read past it (one frame of slack).
    if (stream->nb_frames > 0 && framesRead > stream->nb_frames)
        return false;
    deadline.arm(readPatience);
    // Frames still in the decoder from the last packet come first.
    bool got = avcodec_receive_frame(decoder, frame) >= 0;
    int otherPackets = 0;
    int failures = 0;
    while (!got && !Deadline::expired(&deadline)) {
        av_packet_unref(packet);
        const int read = av_read_frame(format, packet);
        if (read == AVERROR(EAGAIN))
            continue;
        const bool end = read < 0;
        // A live stream's failed read is a stall, after which its sound goes on.
        if (end && sound && !live)
            sound->drain();
        if (!end && packet->stream_index != stream->index) {
            // The sound comes interleaved with the pictures; it is decoded as it comes.
            if (sound && packet->stream_index == sound->streamIndex())
                sound->decode(packet);
            if (++otherPackets > maxOtherPackets)
                break;
            continue;
        }
        // At the end an empty packet drains the decoder.
        if (avcodec_send_packet(decoder, end ? nullptr : packet) < 0)
            break;
        const int received = avcodec_receive_frame(decoder, frame);
        if (received >= 0)
            got = true;
        else if (received != AVERROR(EAGAIN) && ++failures > maxDecodeFailures)
            break;
    }
    av_packet_unref(packet);
    deadline.disarm();
    return got;
}

// Decodes the next frame into a picture no frame holds any more.
DecodedPicture* FfmpegSource::Private::next()
{
    if (!format)
        return nullptr;
    if (!current || current.use_count() > 1)
        current = std::make_shared<DecodedPicture>();
    if (!current->frame || !decode(current->frame)) {
        // A file stops delivering only at its end.
        if (!live)
            ended = true;
        return nullptr;
    }
    ++framesRead;
    lastTime = live ? streamTime(current->frame) : frameTime(current->frame);
    current->converter = converter;
    current->codedSize = cv::Size(decoder->coded_width, decoder->coded_height);
    // The stream's own size, as OpenCV takes it, unless the decoder delivers less.
    current->plainSize = cv::Size(std::min(stream->codecpar->width, current->frame->width),
        std::min(stream->codecpar->height, current->frame->height));
    if (current->codedSize.width < current->plainSize.width
        || current->codedSize.height < current->plainSize.height)
        current->codedSize = current->plainSize;
    current->rotation = rotation;
    return current.get();
}

/**
 * The time of the frame just decoded: its presentation time, which is right for
 * variable-rate footage (phones, screen and network-camera recordings), where
 * counting frames at the container's nominal rate is not. Worked out as OpenCV's
 * backend reports it (in milliseconds, from the stream's start), to the last bit.
 */
double FfmpegSource::Private::frameTime(const AVFrame* frame)
{
    if (!countFrames) {
        const int64_t pts
            = frame->pts != AV_NOPTS_VALUE && frame->pts != 0 ? frame->pts : frame->pkt_dts;
        const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        const double milliseconds = pts == AV_NOPTS_VALUE
            ? 0.0
            : static_cast<double>(pts - start) * seconds(stream->time_base) * 1000;
        const double time = milliseconds / 1000.0;
        // Times must go forward; a file whose frames all say 0 (or go back) gives no usable
        // time, and is timed by its frame count from here on.
        if (framesRead == 1 || time > lastTime)
            return std::max(0.0, time);
        countFrames = true;
        if (fps <= 0.0)
            fps = 25.0;
        qWarning("%s: the frames carry no usable times; timing them by their count at %g "
                 "frames per second.",
            qPrintable(name), fps);
    }
    return lastTime + 1.0 / fps;
}

/**
 * A live stream's frame on the stream's own clock, the one its sound is timed by; the last
 * frame's time when the frame has none.
 */
double FfmpegSource::Private::streamTime(const AVFrame* frame) const
{
    if (frame->best_effort_timestamp == AV_NOPTS_VALUE)
        return lastTime;
    return static_cast<double>(frame->best_effort_timestamp) * seconds(stream->time_base)
        - startOffset();
}

// Where the picture's stream starts, in seconds: the frames' and the sound's times are taken
// from there, so that they line up as they do in the input.
double FfmpegSource::Private::startOffset() const
{
    return stream->start_time == AV_NOPTS_VALUE
        ? 0.0
        : static_cast<double>(stream->start_time) * seconds(stream->time_base);
}

FfmpegSource::FfmpegSource(const QString& fileOrUrl, int openTimeoutMs)
    : d(std::make_unique<Private>())
{
    // The libraries' own console messages (a deprecated pixel format, a damaged packet)
    // are not the program's to print, unless the user asked for them.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        if (!libraryLogsShown())
            av_log_set_level(AV_LOG_QUIET);
    });
    d->name = fileOrUrl;
    d->openPatience = std::chrono::milliseconds(openTimeoutMs);
    d->live = fileOrUrl.contains(QLatin1String("://"));
}

FfmpegSource::~FfmpegSource()
{
    d->close();
}

bool FfmpegSource::open(const QSize&, int)
{
    d->close();
    d->framesRead = 0;
    d->ended = false;
    d->lastTime = 0.0;
    d->countFrames = false;
    d->fps = 0.0;
    d->frames = 0;
    if (d->open())
        return true;
    d->close();
    return false;
}

bool FfmpegSource::isOpened() const
{
    return d->format != nullptr;
}

bool FfmpegSource::read(cv::Mat& frame)
{
    const DecodedPicture* picture = d->next();
    if (!picture) {
        frame.release();
        return false;
    }
    picture->toBgr(frame);
    return !frame.empty();
}

bool FfmpegSource::grab(CapturedFrame& frame)
{
    // The frame lets go of the last picture first, so that its buffers can be decoded into.
    frame.clear();
    if (!d->next())
        return false;
    frame.setPicture(d->current);
    return true;
}

void FfmpegSource::release()
{
    d->close();
}

bool FfmpegSource::isLive() const
{
    return d->live;
}

double FfmpegSource::position() const
{
    return d->lastTime;
}

bool FfmpegSource::atEnd() const
{
    return d->ended;
}

double FfmpegSource::frameRate() const
{
    return d->live ? 0.0 : d->fps;
}

qint64 FfmpegSource::frameCount() const
{
    return d->live ? 0 : qMax<qint64>(0, d->frames);
}

void FfmpegSource::setSoundWanted(bool wanted)
{
    d->soundWanted = wanted;
}

bool FfmpegSource::hasSound() const
{
    return d->sound != nullptr;
}

void FfmpegSource::takeSound(std::vector<SoundChunk>& out)
{
    if (d->sound)
        d->sound->take(out);
}
