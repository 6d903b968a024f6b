/*
 * Sets OpenCV's log level to silent at most once per process, even when several threads call this
 * at the same time.
 */
#include "opencvlog.h"

#include <mutex>
#include <opencv2/core/utils/logger.hpp>

void silenceOpenCvLog()
{
    static std::once_flag once;
    std::call_once(
        once, [] { cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT); });
}
