// SPDX-License-Identifier: GPL-2.0-or-later
#include "virtualcamera.h"

#include <QProcess>
#include <QStringList>

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

/**
 * Opens the virtual camera, finds its control named @p name and hands @p act the open
 * handle and the control's description; nothing when the camera or the
 * control is missing, or when @p act gives nothing.
 */
std::optional<int> withControl(
    const char* name, const std::function<std::optional<int>(int fd, const v4l2_queryctrl&)>& act)
{
    // Always opens /dev/video0; if that fails, the result is nullopt.
    const int fd = ::open("/dev/video0", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<int> result;
    v4l2_queryctrl query = {};
    // The next-control flag asks the driver for the first control whose id is above the given one,
    // here 0.
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (::ioctl(fd, VIDIOC_QUERYCTRL, &query) == 0) {
        // Names are compared exactly, and the first match is used.
        if (std::strcmp(reinterpret_cast<const char*>(query.name), name) == 0) {
            result = act(fd, query);
            break;
        }
        // Setting the flag on the returned id asks for the control after it; the loop ends when
        // the ioctl fails past the last one.
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    ::close(fd);
    return result;
}

} // namespace

std::optional<int> controlValue(const char* name)
{
    return withControl(name, [](int fd, const v4l2_queryctrl& query) -> std::optional<int> {
        v4l2_control control = { query.id, 0 };
        if (::ioctl(fd, VIDIOC_G_CTRL, &control) != 0)
            return std::nullopt;
        return control.value;
    });
}

void setControl(const char* name, int value)
{
    // The result of setting is ignored, and nothing is returned.
    withControl(name, [value](int fd, const v4l2_queryctrl& query) {
        v4l2_control control = { query.id, value };
        ::ioctl(fd, VIDIOC_S_CTRL, &control);
        return std::nullopt;
    });
}

std::optional<int> raiseControl(const char* name)
{
    return withControl(name, [](int fd, const v4l2_queryctrl& query) -> std::optional<int> {
        v4l2_control control = { query.id, 0 };
        if (::ioctl(fd, VIDIOC_G_CTRL, &control) != 0)
            return std::nullopt;
        const int before = control.value;
        // Sets the control to the maximum its description reports, and returns the earlier value
        // so that a test can restore it with setControl().
        control.value = query.maximum;
        if (::ioctl(fd, VIDIOC_S_CTRL, &control) != 0)
            return std::nullopt;
        return before;
    });
}

bool unloadVirtualCamera()
{
    // True only when modprobe exits with 0; a failure to start also gives false.
    return QProcess::execute(
               QStringLiteral("modprobe"), { QStringLiteral("-r"), QStringLiteral("vivid") })
        == 0;
}

bool loadVirtualCamera()
{
    // The module options are passed exactly as written; an exit code of 0 counts as success.
    return QProcess::execute(QStringLiteral("modprobe"),
               { QStringLiteral("vivid"), QStringLiteral("n_devs=1"),
                   QStringLiteral("node_types=0x1"), QStringLiteral("num_inputs=1"),
                   QStringLiteral("input_types=0x0"), QStringLiteral("vid_cap_nr=0") })
        == 0;
}

bool reloadVirtualCamera()
{
    // When unloading fails, loading is not tried.
    return unloadVirtualCamera() && loadVirtualCamera();
}
