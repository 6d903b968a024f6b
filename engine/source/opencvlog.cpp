// SPDX-License-Identifier: GPL-2.0-or-later
#include "opencvlog.h"

#include <QByteArray>
#include <QtGlobal>
#include <atomic>
#include <mutex>
#include <opencv2/core/utils/logger.hpp>

extern "C" {
#include <libavutil/error.h>
}

namespace {

std::atomic_bool logsShown { false };

} // namespace

void setLibraryLogsShown(bool shown)
{
    logsShown = shown;
    if (!shown)
        silenceOpenCvLog();
}

bool libraryLogsShown()
{
    return logsShown;
}

void silenceOpenCvLog()
{
    if (logsShown)
        return;
    static std::once_flag once;
    std::call_once(once, [] {
        cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
        // OpenCV's FFmpeg backend sets FFmpeg's log level at each open: to
        // "errors" by default, which prints decoder and network complaints,
        // or to this variable's value, -8 being FFmpeg's AV_LOG_QUIET. A value
        // the user set is theirs to keep.
        if (!qEnvironmentVariableIsSet("OPENCV_FFMPEG_LOGLEVEL"))
            qputenv("OPENCV_FFMPEG_LOGLEVEL", QByteArrayLiteral("-8"));
    });
}

QString ffmpegErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromLocal8Bit(text);
}
