#include "fakevideodevicesystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

FakeVideoDeviceSystem::Size FakeVideoDeviceSystem::discrete(
    uint32_t width, uint32_t height, const QList<uint32_t>& fpsList)
{
    Size size;
    size.width = width;
    size.height = height;
    for (uint32_t fps : fpsList)
        size.intervals.append(fraction(1, fps));
    return size;
}

v4l2_fract FakeVideoDeviceSystem::fraction(uint32_t numerator, uint32_t denominator)
{
    v4l2_fract f;
    f.numerator = numerator;
    f.denominator = denominator;
    return f;
}

void FakeVideoDeviceSystem::addNode(const QString& path, const Node& node)
{
    nodes.insert(path, node);
}

void FakeVideoDeviceSystem::addNode(const QString& path)
{
    nodes.insert(path, Node());
}

bool FakeVideoDeviceSystem::exists(const QString& path) const
{
    existsCalls.append(path);
    return nodes.contains(path);
}

int FakeVideoDeviceSystem::open(const char* path, int flags) const
{
    const QString name = QString::fromLocal8Bit(path);
    openCalls.append(name);
    openFlags.append(flags);
    const auto node = nodes.constFind(name);
    if (node == nodes.constEnd()) {
        errno = ENOENT;
        return -1;
    }
    if (node->readOnly && (flags & O_ACCMODE) != O_RDONLY) {
        errno = EACCES;
        return -1;
    }
    const int fd = nextFd++;
    openFds.insert(fd, name);
    ++opens;
    return fd;
}

int FakeVideoDeviceSystem::close(int fd) const
{
    if (!openFds.remove(fd)) {
        ++badCloses;
        errno = EBADF;
        return -1;
    }
    ++closes;
    return 0;
}

namespace {

int fail(int error)
{
    errno = error;
    return -1;
}

const FakeVideoDeviceSystem::Format* findFormat(
    const FakeVideoDeviceSystem::Node& node, uint32_t pixelFormat)
{
    for (const auto& format : node.formats) {
        if (format.pixelFormat == pixelFormat)
            return &format;
    }
    return nullptr;
}

} // namespace

int FakeVideoDeviceSystem::ioctl(int fd, unsigned long request, void* arg) const
{
    ++ioctls;
    const auto path = openFds.constFind(fd);
    if (path == openFds.constEnd())
        return fail(EBADF);
    const Node& node = nodes[*path];
    if (!node.isCaptureDevice)
        return fail(ENOTTY);

    if (request == VIDIOC_ENUM_FMT) {
        auto* desc = static_cast<v4l2_fmtdesc*>(arg);
        if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE
            || desc->index >= static_cast<uint32_t>(node.formats.size()))
            return fail(EINVAL);
        const Format& format = node.formats.at(static_cast<int>(desc->index));
        desc->flags = 0;
        std::memset(desc->description, 0, sizeof desc->description);
        std::memcpy(desc->description, "fake", 4);
        desc->pixelformat = format.pixelFormat;
        return 0;
    }
    if (request == VIDIOC_ENUM_FRAMESIZES) {
        auto* size = static_cast<v4l2_frmsizeenum*>(arg);
        const Format* format = findFormat(node, size->pixel_format);
        if (!format || size->index >= static_cast<uint32_t>(format->sizes.size()))
            return fail(EINVAL);
        const Size& s = format->sizes.at(static_cast<int>(size->index));
        size->type = s.type;
        if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            size->discrete.width = s.width;
            size->discrete.height = s.height;
        } else {
            // A range from 16x16 up to the given size; the union's first two
            // fields are then the minimum, which is not a size to record with.
            size->stepwise.min_width = 16;
            size->stepwise.max_width = s.width;
            size->stepwise.step_width = s.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : 16;
            size->stepwise.min_height = 16;
            size->stepwise.max_height = s.height;
            size->stepwise.step_height = s.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : 16;
        }
        return 0;
    }
    if (request == VIDIOC_ENUM_FRAMEINTERVALS) {
        auto* ival = static_cast<v4l2_frmivalenum*>(arg);
        const Format* format = findFormat(node, ival->pixel_format);
        if (!format)
            return fail(EINVAL);
        // A discrete size answers for itself only. A format with a size range
        // answers for any size, like drivers whose rates do not depend on the
        // size; an exact discrete size still wins.
        const Size* match = nullptr;
        for (const Size& s : format->sizes) {
            if (s.type == V4L2_FRMSIZE_TYPE_DISCRETE && s.width == ival->width
                && s.height == ival->height) {
                match = &s;
                break;
            }
            if (!match && s.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                match = &s;
        }
        if (!match || ival->index >= static_cast<uint32_t>(match->intervals.size()))
            return fail(EINVAL);
        const v4l2_fract& interval = match->intervals.at(static_cast<int>(ival->index));
        ival->type = match->intervalType;
        if (match->intervalType == V4L2_FRMIVAL_TYPE_DISCRETE) {
            ival->discrete = interval;
        } else {
            ival->stepwise.min = interval;
            ival->stepwise.max = fraction(1, 1);
            ival->stepwise.step = fraction(1, 1000);
        }
        return 0;
    }
    return fail(ENOTTY);
}
