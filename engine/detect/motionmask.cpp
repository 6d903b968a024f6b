#include "motionmask.h"

#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace {
constexpr int darkBelow = 128;

bool refuse(QString* error, const QString& path, const QString& reason)
{
    if (error)
        *error = QObject::tr("Cannot use the motion mask \"%1\": %2").arg(path, reason);
    return false;
}
} // namespace

bool loadMotionMask(const QString& path, QImage* mask, QString* error)
{
    if (QFileInfo(path).isDir())
        return refuse(error, path, QObject::tr("it is a folder"));
    // Read once and decode the bytes read, so the file checked is the file used.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(error, path, file.errorString());
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return refuse(error, path, file.errorString());

    cv::Mat grey;
    try {
        const cv::Mat encoded(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData()));
        if (!bytes.isEmpty())
            grey = cv::imdecode(encoded, cv::IMREAD_GRAYSCALE);
    } catch (const cv::Exception&) {
        grey.release();
    }
    if (grey.empty())
        return refuse(error, path, QObject::tr("it is not a picture OpenCV can read"));

    const cv::Mat binary = grey >= darkBelow;
    if (cv::countNonZero(binary) == 0)
        return refuse(error, path, QObject::tr("it is black all over, so no motion could be seen"));

    QImage result(binary.cols, binary.rows, QImage::Format_Grayscale8);
    for (int row = 0; row < binary.rows; ++row)
        std::memcpy(result.scanLine(row), binary.ptr(row), static_cast<size_t>(binary.cols));
    if (mask)
        *mask = result;
    return true;
}

cv::Mat motionMaskMatrix(const QImage& mask)
{
    if (mask.isNull())
        return cv::Mat();
    const QImage grey = mask.convertToFormat(QImage::Format_Grayscale8);
    cv::Mat matrix(grey.height(), grey.width(), CV_8UC1);
    for (int row = 0; row < grey.height(); ++row)
        std::memcpy(matrix.ptr(row), grey.constScanLine(row), static_cast<size_t>(grey.width()));
    return matrix;
}
