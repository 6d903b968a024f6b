// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * Video4Linux2 device naming and probing.
 *
 * Device number N names the node "/dev/video" followed by N in decimal. The
 * functions keep no state; every system access goes through a
 * VideoDeviceSystem, so tests can simulate device nodes and driver replies.
 */

#include <QList>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>

class DeviceNodeWatcher;

/**
 * The highest device number the program looks for: /dev/video0 up to this one
 * are probed and offered for choice.
 */
constexpr int maxVideoDeviceIndex = 99;

/** Access to device nodes and V4L2 requests; the real one calls the kernel. */
class VideoDeviceSystem
{
public:
    virtual ~VideoDeviceSystem() = default;

    /** Whether anything (node, file, link) exists at @p path. */
    virtual bool exists(const QString& path) const = 0;
    /** open(2): a descriptor, or -1. */
    virtual int open(const char* path, int flags) const = 0;
    /** ioctl(2): negative on failure. */
    virtual int ioctl(int fd, unsigned long request, void* arg) const = 0;
    /** close(2). */
    virtual int close(int fd) const = 0;
    /**
     * A watcher of the device folder. The default one never signals: a system
     * that cannot tell leaves its users with what they found at first.
     */
    virtual std::unique_ptr<DeviceNodeWatcher> watchNodes() const;

    /** The system's own device nodes and kernel. */
    static const VideoDeviceSystem& real();
};

/** One offered combination of capture format, frame size and frame rate. */
struct FrameFormat
{
    uint32_t pixelFormat = 0; ///< V4L2 four-character code
    int32_t width = -1;
    int32_t height = -1;
    double fps = 0.0;

    bool operator==(const FrameFormat& other) const;
};

/** "/dev/video" followed by @p deviceNumber in decimal. */
QString videoDevicePath(int deviceNumber);

/**
 * The device number N of a path "/dev/videoN". Other paths (such as the stable
 * /dev/v4l/by-id/... names) are followed through their links to the node they
 * name. Nothing for a path that does not lead to such a name; whether the node
 * exists is not asked.
 */
std::optional<int> videoDeviceNumber(const QString& devicePath);

/** True when at least one of /dev/video0 .. /dev/video<maxIndex> exists. */
bool anyVideoDevicePresent(
    int maxIndex, const VideoDeviceSystem& system = VideoDeviceSystem::real());

/** Every discrete format, size and rate the device reports, in the driver's order. */
QList<FrameFormat> enumerateFrameFormats(
    const QString& devicePath, const VideoDeviceSystem& system = VideoDeviceSystem::real());

/** The first entry with the largest width × height, or the "no format" value. */
FrameFormat largestFrameFormat(
    const QString& devicePath, const VideoDeviceSystem& system = VideoDeviceSystem::real());

/**
 * The size a camera opens at when the user has not chosen one: the largest
 * of @p formats that reaches @p fps in some pixel format, so that a camera
 * whose largest size gives two frames a second does not open at it. When no
 * size reaches the rate, the fastest size (the largest of equally fast ones).
 * The entry returned carries that size's best rate and its pixel format; the
 * "no format" value when @p formats is empty.
 */
FrameFormat defaultFrameFormat(const QList<FrameFormat>& formats, double fps);

/** One frame size and the best rate the device offers for it, in any pixel format. */
struct FrameSizeRate
{
    int width = 0;
    int height = 0;
    double fps = 0.0;
};

/** Each size of @p formats once, with its best rate, largest first. */
QList<FrameSizeRate> frameSizesWithRates(const QList<FrameFormat>& formats);

/**
 * The pixel format to ask of a camera for frames of @p width x @p height at
 * @p fps, among the device's @p formats: nothing when an uncompressed format
 * reaches the rate at that size (the capture library's own choice then does),
 * else MJPEG when it reaches the rate or at least beats the raw formats there
 * (a USB camera's raw formats often run at a few frames a second at its larger
 * sizes). Nothing too for a size the device does not list.
 */
std::optional<uint32_t> pixelFormatForRate(
    const QList<FrameFormat>& formats, int width, int height, double fps);
