// SPDX-License-Identifier: GPL-2.0-or-later
#include "motionmask.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QObject>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <sys/stat.h>
#include <unistd.h>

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
    // Without O_NONBLOCK, opening a named pipe would wait for a writer.
    const int descriptor
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return refuse(error, path, QString::fromLocal8Bit(std::strerror(errno)));
    QFile file;
    file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return refuse(error, path, QObject::tr("it is not a regular file"));
    if (status.st_size > maxMotionMaskBytes)
        return refuse(error, path,
            QObject::tr("it is larger than %1 MB").arg(maxMotionMaskBytes / (1024 * 1024)));
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    // The size checked above, and no more, should the file grow meanwhile.
    const QByteArray bytes = file.read(maxMotionMaskBytes);
    if (file.error() != QFileDevice::NoError)
        return refuse(error, path, file.errorString());

    // The header tells the size before a decoder makes room for every pixel.
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader header(&buffer);
    const QSize size = header.size();
    if (size.width() > maxMotionMaskSide || size.height() > maxMotionMaskSide)
        return refuse(error, path,
            QObject::tr("it is %1x%2 pixels, more than %3x%3")
                .arg(size.width())
                .arg(size.height())
                .arg(maxMotionMaskSide));

    cv::Mat grey;
    try {
        const cv::Mat encoded(1, bytes.size(), CV_8UC1, const_cast<char*>(bytes.constData()));
        // A size Qt cannot tell is a format only OpenCV reads; its pictures
        // are checked after decoding.
        if (!bytes.isEmpty())
            grey = cv::imdecode(encoded, cv::IMREAD_GRAYSCALE);
    } catch (const cv::Exception&) {
        grey.release();
    }
    if (grey.empty())
        return refuse(error, path, QObject::tr("it is not a picture OpenCV can read"));
    if (grey.cols > maxMotionMaskSide || grey.rows > maxMotionMaskSide)
        return refuse(error, path,
            QObject::tr("it is %1x%2 pixels, more than %3x%3")
                .arg(grey.cols)
                .arg(grey.rows)
                .arg(maxMotionMaskSide));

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
