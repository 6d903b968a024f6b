// SPDX-License-Identifier: GPL-2.0-or-later
#include "videosink.h"

#include "opencvlog.h"

#include <QFile>
#include <QFileInfo>
#include <opencv2/videoio.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// Holds the OpenCV writer and the path it was opened on, which release() reads back to inspect the
// file.
struct OpenCvVideoSink::Private
{
    cv::VideoWriter writer;
    QString path;
};

OpenCvVideoSink::OpenCvVideoSink()
    : d(std::make_unique<Private>())
{
    silenceOpenCvLog();
}

OpenCvVideoSink::~OpenCvVideoSink() = default;

bool OpenCvVideoSink::open(const QString& path, const cv::Size& size, double fps, QString* error)
{
    // The path is kept even when the writer refuses, so release() never inspects a stale one.
    d->path = path;
    try {
        // The final true asks for colour frames, matching the 8-bit BGR frames the recorder
        // passes.
        if (d->writer.open(ffmpegFileUrl(path).toStdString(), cv::CAP_FFMPEG,
                cv::VideoWriter::fourcc('X', 'V', 'I', 'D'), fps, size, true))
            return true;
        // OpenCV keeps FFmpeg's reason to its log.
        *error = QStringLiteral("The video writer cannot record %1x%2 frames at %3 fps")
                     .arg(size.width)
                     .arg(size.height)
                     .arg(fps);
    } catch (const cv::Exception& exception) {
        *error = QString::fromStdString(exception.msg);
    }
    // On refusal or an exception the writer is released, so release() later finds nothing open and
    // returns true.
    d->writer.release();
    return false;
}

void OpenCvVideoSink::write(const cv::Mat& frame)
{
    d->writer.write(frame);
}

bool OpenCvVideoSink::release()
{
    // A writer that never opened wrote nothing, so it counts as whole; an open one is inspected on
    // disk after release() finishes it.
    const bool wasOpen = d->writer.isOpened();
    d->writer.release();
    // The writer does not say whether FFmpeg's writes reached the disk: the
    // file does.
    return !wasOpen || isWholeRecording(d->path);
}

bool isRecordingSuffix(const QString& suffix)
{
    return suffix == QLatin1String("avi") || suffix == QLatin1String("mp4");
}

QByteArray ffmpegFileUrl(const QString& path)
{
    // QFile::encodeName gives the path in the local file-name encoding, which is what FFmpeg
    // opens.
    return QByteArrayLiteral("file:") + QFile::encodeName(QFileInfo(path).absoluteFilePath());
}

namespace {

quint32 littleEndian32(const char* bytes)
{
    // Reading through unsigned char keeps a byte such as 0x80 from sign-extending into the upper
    // bits.
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

// FFmpeg's AVI writer puts this size before a chunk whose end it does not know
// yet and replaces it when it finishes the file.
constexpr quint32 unknownSize = 0xFFFFFFFFu;

/**
 * Walks the chunks from @p begin to @p end of @p file; true when they fill it
 * exactly with known sizes. @p names collects their ids.
 */
bool chunksFill(QFile& file, qint64 begin, qint64 end, QList<QByteArray>* names)
{
    // Each chunk is an 8-byte header (4-byte id, then a little-endian size) followed by its data,
    // padded to an even length: a chunk of size 5 at offset 12 is followed by one at 12 + 8 + 5 +
    // 1 = 26.
    qint64 offset = begin;
    while (offset < end) {
        char header[8];
        // A header that would cross the end, or a seek or read that fails, means the chunks do not
        // fill the range.
        if (end - offset < 8 || !file.seek(offset) || file.read(header, 8) != 8)
            return false;
        const quint32 size = littleEndian32(header + 4);
        if (size == unknownSize)
            return false;
        names->append(QByteArray(header, 4));
        offset += 8 + qint64(size) + (size & 1);
    }
    // A last chunk that claims to run past the end leaves offset beyond end, which also fails.
    return offset == end;
}

} // namespace

// Two walks are made: one over the whole file, which must be nothing but RIFF chunks, and one
// inside the first of them, which must hold the index.
bool isWholeRecording(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    // Past 1 GiB FFmpeg goes on in "RIFF AVIX" chunks after the first.
    QList<QByteArray> riffs;
    if (!chunksFill(file, 0, size, &riffs) || riffs.isEmpty())
        return false;
    for (const QByteArray& id : qAsConst(riffs)) {
        if (id != "RIFF")
            return false;
    }
    char header[12];
    // The first RIFF chunk's form type must be "AVI ".
    if (!file.seek(0) || file.read(header, 12) != 12 || QByteArray(header + 8, 4) != "AVI ")
        return false;
    // A RIFF size counts from byte 8, after the id and the size field; the walk over the whole
    // file has already shown that this end lies inside the file.
    const qint64 firstEnd = 8 + qint64(littleEndian32(header + 4));
    QList<QByteArray> inside;
    if (!chunksFill(file, 12, firstEnd, &inside))
        return false;
    // The index comes last and only when the file was finished.
    return riffs.size() > 1 || inside.contains("idx1");
}

namespace {

struct InputCloser
{
    // Each closer lets a std::unique_ptr free an FFmpeg object with the call that FFmpeg pairs
    // with its allocation, on every early return.
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct OutputCloser
{
    void operator()(AVFormatContext* context) const
    {
        // The output's I/O context is opened only once a packet is to be written, so it may still
        // be null here.
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct DecoderCloser
{
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFreer
{
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFreer
{
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

/** Whether @p packet decodes into a frame, trying until one does. */
bool decodesAFrame(AVCodecContext* decoder, AVFrame* frame, const AVPacket* packet)
{
    // Each call sends one packet and asks for one frame; a decoder that needs more packets first
    // returns false here, and the caller tries again with its next picture packet. A null packet
    // tells the decoder the input has ended.
    if (!decoder || avcodec_send_packet(decoder, packet) < 0)
        return false;
    return avcodec_receive_frame(decoder, frame) >= 0;
}

} // namespace

RewrittenRecording rewriteRecording(const QString& from, const QString& to, const QString& suffix,
    const std::function<bool()>& stop)
{
    RewrittenRecording result;
    AVFormatContext* opened = nullptr;
    // When the input cannot be opened or has no video stream, the result has zero frames and an
    // empty error.
    if (avformat_open_input(&opened, ffmpegFileUrl(from).constData(), nullptr, nullptr) < 0)
        return result;
    const std::unique_ptr<AVFormatContext, InputCloser> input(opened);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return result;
    const int streamIndex
        = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (streamIndex < 0)
        return result;
    const AVStream* inStream = input->streams[streamIndex];

    const AVCodec* codec = avcodec_find_decoder(inStream->codecpar->codec_id);
    std::unique_ptr<AVCodecContext, DecoderCloser> decoder(
        codec ? avcodec_alloc_context3(codec) : nullptr);
    // The decoder only tests whether pictures decode; when it cannot be made, packets are still
    // copied and decodes stays false.
    if (decoder
        && (avcodec_parameters_to_context(decoder.get(), inStream->codecpar) < 0
            || avcodec_open2(decoder.get(), codec, nullptr) < 0))
        decoder.reset();

    // FFmpeg picks the output container by a file name with the given extension, such as
    // "recording.avi".
    const QByteArray formatProbe = QByteArrayLiteral("recording.") + suffix.toLatin1();
    const AVOutputFormat* format = av_guess_format(nullptr, formatProbe.constData(), nullptr);
    AVFormatContext* made = nullptr;
    const QByteArray target = ffmpegFileUrl(to);
    if (!format || avformat_alloc_output_context2(&made, format, nullptr, target.constData()) < 0) {
        result.error = QStringLiteral("FFmpeg cannot write .%1 files").arg(suffix);
        return result;
    }
    const std::unique_ptr<AVFormatContext, OutputCloser> output(made);
    AVStream* outStream = avformat_new_stream(output.get(), nullptr);
    if (!outStream || avcodec_parameters_copy(outStream->codecpar, inStream->codecpar) < 0) {
        result.error = QStringLiteral("Out of memory");
        return result;
    }
    // avformat_write_header() may change the output time base, so each packet is rescaled when it
    // is written rather than copied as is.
    outStream->time_base = inStream->time_base;
    outStream->avg_frame_rate = inStream->avg_frame_rate;
    outStream->r_frame_rate = inStream->r_frame_rate;
    // The sound goes along as it is: a recovered recording keeps it.
    const int soundIndex
        = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, streamIndex, nullptr, 0);
    AVStream* outSound = soundIndex >= 0 ? avformat_new_stream(output.get(), nullptr) : nullptr;
    if (outSound) {
        if (avcodec_parameters_copy(outSound->codecpar, input->streams[soundIndex]->codecpar) < 0) {
            result.error = QStringLiteral("Out of memory");
            return result;
        }
        outSound->time_base = input->streams[soundIndex]->time_base;
    }

    const std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    const std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
    bool headerWritten = false;
    int status = 0;
    // stop is asked before each read; a read that fails, at the end of the file or not, ends the
    // loop without setting an error.
    while (!(stop && stop()) && (status = av_read_frame(input.get(), packet.get())) >= 0) {
        // A frame the cut left half written would only show as damage.
        const bool picture = packet->stream_index == streamIndex;
        const bool sound = outSound && packet->stream_index == soundIndex;
        // Packets of other streams, and those FFmpeg flags as corrupt, are dropped; the unref
        // frees the data av_read_frame() gave them.
        if (!(picture || sound) || (packet->flags & AV_PKT_FLAG_CORRUPT)) {
            av_packet_unref(packet.get());
            continue;
        }
        if (!headerWritten) {
            // The output is opened and its header written only at the first packet kept, so a
            // source with nothing to copy leaves the target empty.
            if (const int opened = avio_open(&output->pb, target.constData(), AVIO_FLAG_WRITE);
                opened < 0 || (status = avformat_write_header(output.get(), nullptr)) < 0) {
                result.error = ffmpegErrorText(opened < 0 ? opened : status);
                return result;
            }
            headerWritten = true;
        }
        if (sound) {
            const AVStream* from = input->streams[soundIndex];
            packet->stream_index = outSound->index;
            // The input's byte position means nothing in the new file.
            packet->pos = -1;
            // The time stamps move from the input stream's time base to the output stream's, which
            // may differ after the header.
            av_packet_rescale_ts(packet.get(), from->time_base, outSound->time_base);
            if ((status = av_interleaved_write_frame(output.get(), packet.get())) < 0) {
                result.error = ffmpegErrorText(status);
                return result;
            }
            continue;
        }
        // Once one frame has decoded, the remaining packets are copied without decoding.
        if (!result.decodes)
            result.decodes = decodesAFrame(decoder.get(), frame.get(), packet.get());
        packet->stream_index = outStream->index;
        packet->pos = -1;
        av_packet_rescale_ts(packet.get(), inStream->time_base, outStream->time_base);
        if ((status = av_interleaved_write_frame(output.get(), packet.get())) < 0) {
            result.error = ffmpegErrorText(status);
            return result;
        }
        ++result.frames;
    }
    // A stop that came during or after the last read still ends in the error "Stopped", even when
    // all frames were copied.
    if (stop && stop()) {
        result.error = QStringLiteral("Stopped");
        return result;
    }
    if (!result.decodes && decoder) {
        // A decoder that holds frames back gives them up at the end.
        result.decodes = decodesAFrame(decoder.get(), frame.get(), nullptr);
    }
    // With no packet kept there is no header, so no trailer is written: zero frames and an empty
    // error.
    if (!headerWritten)
        return result;
    // Each assignment keeps the first failing status: the trailer (for AVI, the index), then an
    // I/O error left from earlier buffered writes, then the flush in avio_closep().
    if ((status = av_write_trailer(output.get())) < 0 || (status = output->pb->error) < 0
        || (status = avio_closep(&output->pb)) < 0)
        result.error = ffmpegErrorText(status);
    return result;
}
