// SPDX-License-Identifier: GPL-2.0-or-later
#include "videodevices.h"

#include "devicenodewatcher.h"

#include <algorithm>

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRegularExpression>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

/** inotify on /dev: nodes are made and removed there, whoever makes them. */
class DevFolderWatcher : public DeviceNodeWatcher
{
public:
    DevFolderWatcher()
        : folder(this)
    {
        folder.addPath(QStringLiteral("/dev"));
        connect(
            &folder, &QFileSystemWatcher::directoryChanged, this, &DeviceNodeWatcher::nodesChanged);
    }

private:
    QFileSystemWatcher folder;
};

class RealVideoDeviceSystem : public VideoDeviceSystem
{
public:
    bool exists(const QString& path) const override { return QFile::exists(path); }
    int open(const char* path, int flags) const override
    {
        // A descriptor must not leak into the programs the event command starts.
        return ::open(path, flags | O_CLOEXEC);
    }
    int ioctl(int fd, unsigned long request, void* arg) const override
    {
        return ::ioctl(fd, request, arg);
    }
    int close(int fd) const override { return ::close(fd); }
    std::unique_ptr<DeviceNodeWatcher> watchNodes() const override
    {
        return std::make_unique<DevFolderWatcher>();
    }
};

/** Whether a rate the driver offers counts as @p wanted: 30000/1001 counts as 30. */
bool reachesRate(double offered, double wanted)
{
    return offered >= wanted - 0.5;
}

} // namespace

std::unique_ptr<DeviceNodeWatcher> VideoDeviceSystem::watchNodes() const
{
    return std::make_unique<DeviceNodeWatcher>();
}

const VideoDeviceSystem& VideoDeviceSystem::real()
{
    static const RealVideoDeviceSystem system;
    return system;
}

bool FrameFormat::operator==(const FrameFormat& other) const
{
    return pixelFormat == other.pixelFormat && width == other.width && height == other.height
        && fps == other.fps;
}

QString videoDevicePath(int deviceNumber)
{
    return QStringLiteral("/dev/video%1").arg(deviceNumber);
}

std::optional<int> videoDeviceNumber(const QString& devicePath)
{
    static const QRegularExpression node(QStringLiteral("^/dev/video(\\d+)$"));
    QRegularExpressionMatch match = node.match(devicePath);
    if (!match.hasMatch()) {
        // canonicalFilePath() follows every link and is empty when the target is missing.
        match = node.match(QFileInfo(devicePath).canonicalFilePath());
    }
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int number = match.captured(1).toInt(&ok);
    if (!ok)
        return std::nullopt;
    return number;
}

bool anyVideoDevicePresent(int maxIndex, const VideoDeviceSystem& system)
{
    if (maxIndex < 0)
        return false;
    // Every index is looked at, even after a hit, so that a gap in the
    // numbering (e.g. only /dev/video100) is still found.
    int found = 0;
    for (int n = 0; n <= maxIndex; ++n) {
        if (system.exists(videoDevicePath(n)))
            ++found;
    }
    return found > 0;
}

QList<FrameFormat> enumerateFrameFormats(const QString& devicePath, const VideoDeviceSystem& system)
{
    QList<FrameFormat> formats;
    const QByteArray path = devicePath.toLocal8Bit();
    const int fd = system.open(path.constData(), O_RDWR);
    if (fd < 0)
        return formats;

    // Any failing request ends its loop: drivers answer EINVAL past the last
    // index, and a device that is not a capture device fails the first one.
    v4l2_fmtdesc fmt {};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (fmt.index = 0; system.ioctl(fd, VIDIOC_ENUM_FMT, &fmt) >= 0; ++fmt.index) {
        v4l2_frmsizeenum size {};
        size.pixel_format = fmt.pixelformat;
        for (size.index = 0; system.ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) >= 0; ++size.index) {
            // Stepwise and continuous ranges name no size a camera really delivers.
            if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                continue;
            v4l2_frmivalenum interval {};
            interval.pixel_format = fmt.pixelformat;
            interval.width = size.discrete.width;
            interval.height = size.discrete.height;
            for (interval.index = 0; system.ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) >= 0;
                 ++interval.index) {
                // For stepwise or continuous replies the union starts with the
                // minimum interval, so the discrete fraction is read either way.
                const v4l2_fract& frac = interval.discrete;
                if (frac.numerator == 0)
                    continue;
                FrameFormat entry;
                entry.pixelFormat = fmt.pixelformat;
                entry.width = static_cast<int32_t>(size.discrete.width);
                entry.height = static_cast<int32_t>(size.discrete.height);
                entry.fps
                    = static_cast<double>(frac.denominator) / static_cast<double>(frac.numerator);
                formats.append(entry);
            }
        }
    }

    system.close(fd);
    return formats;
}

FrameFormat largestFrameFormat(const QString& devicePath, const VideoDeviceSystem& system)
{
    FrameFormat best;
    qint64 bestArea = 0;
    for (const FrameFormat& format : enumerateFrameFormats(devicePath, system)) {
        const qint64 area = static_cast<qint64>(format.width) * format.height;
        if (area > bestArea) {
            best = format;
            bestArea = area;
        }
    }
    return best;
}

std::optional<uint32_t> pixelFormatForRate(
    const QList<FrameFormat>& formats, int width, int height, double fps)
{
    const uint32_t mjpeg = v4l2_fourcc('M', 'J', 'P', 'G');
    const uint32_t jpeg = v4l2_fourcc('J', 'P', 'E', 'G');
    double fastestRaw = 0.0;
    double fastestMjpeg = 0.0;
    for (const FrameFormat& format : formats) {
        if (format.width != width || format.height != height)
            continue;
        if (format.pixelFormat == mjpeg || format.pixelFormat == jpeg)
            fastestMjpeg = std::max(fastestMjpeg, format.fps);
        else
            fastestRaw = std::max(fastestRaw, format.fps);
    }
    if (reachesRate(fastestRaw, fps) || fastestMjpeg <= fastestRaw)
        return std::nullopt;
    return mjpeg;
}

FrameFormat defaultFrameFormat(const QList<FrameFormat>& formats, double fps)
{
    // The best entry of each size, in the order the driver lists sizes first.
    QList<FrameFormat> bestOfSize;
    for (const FrameFormat& format : formats) {
        auto same = std::find_if(bestOfSize.begin(), bestOfSize.end(), [&](const FrameFormat& f) {
            return f.width == format.width && f.height == format.height;
        });
        if (same == bestOfSize.end())
            bestOfSize.append(format);
        else if (format.fps > same->fps)
            *same = format;
    }
    const auto area = [](const FrameFormat& f) { return qint64(f.width) * f.height; };
    if (bestOfSize.isEmpty())
        return FrameFormat();
    FrameFormat chosen = bestOfSize.first();
    for (const FrameFormat& candidate : qAsConst(bestOfSize)) {
        const bool reaches = reachesRate(candidate.fps, fps);
        const bool chosenReaches = reachesRate(chosen.fps, fps);
        if (reaches != chosenReaches) {
            if (reaches)
                chosen = candidate;
            continue;
        }
        // Both reach the rate: the larger. Neither: the faster, then the larger.
        if (!reaches && candidate.fps != chosen.fps) {
            if (candidate.fps > chosen.fps)
                chosen = candidate;
            continue;
        }
        if (area(candidate) > area(chosen))
            chosen = candidate;
    }
    return chosen;
}

QList<FrameSizeRate> frameSizesWithRates(const QList<FrameFormat>& formats)
{
    QList<FrameSizeRate> sizes;
    for (const FrameFormat& format : formats) {
        auto same = std::find_if(sizes.begin(), sizes.end(), [&](const FrameSizeRate& s) {
            return s.width == format.width && s.height == format.height;
        });
        if (same == sizes.end())
            sizes.append({ format.width, format.height, format.fps });
        else
            same->fps = std::max(same->fps, format.fps);
    }
    std::stable_sort(
        sizes.begin(), sizes.end(), [](const FrameSizeRate& a, const FrameSizeRate& b) {
            return qint64(a.width) * a.height > qint64(b.width) * b.height;
        });
    return sizes;
}
