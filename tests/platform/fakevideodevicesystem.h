#pragma once

#include "videodevices.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <linux/videodev2.h>

/**
 * An in-memory stand-in for device nodes and their V4L2 drivers.
 *
 * Each node answers VIDIOC_ENUM_FMT, VIDIOC_ENUM_FRAMESIZES and
 * VIDIOC_ENUM_FRAMEINTERVALS like a kernel driver: it checks the request's
 * input fields, fills the reply and fails with EINVAL past the last index or
 * for an unknown format or size. Calls are recorded so tests can check which
 * paths were looked at and that every descriptor is closed.
 */
class FakeVideoDeviceSystem : public VideoDeviceSystem
{
public:
    struct Size
    {
        uint32_t type = V4L2_FRMSIZE_TYPE_DISCRETE;
        uint32_t width = 0;
        uint32_t height = 0;
        /** Replies of VIDIOC_ENUM_FRAMEINTERVALS, written into the discrete fraction. */
        QList<v4l2_fract> intervals;
        uint32_t intervalType = V4L2_FRMIVAL_TYPE_DISCRETE;
    };
    struct Format
    {
        uint32_t pixelFormat = 0;
        QList<Size> sizes;
    };
    struct Node
    {
        bool readOnly = false; ///< open() with write access fails with EACCES
        bool isCaptureDevice = true; ///< false: every enumeration request fails
        QList<Format> formats;
    };

    /** A discrete size with one discrete interval per given frame rate (1/fps). */
    static Size discrete(uint32_t width, uint32_t height, const QList<uint32_t>& fpsList);
    static v4l2_fract fraction(uint32_t numerator, uint32_t denominator);

    void addNode(const QString& path, const Node& node);
    /** A node with no formats. */
    void addNode(const QString& path);

    bool exists(const QString& path) const override;
    int open(const char* path, int flags) const override;
    int ioctl(int fd, unsigned long request, void* arg) const override;
    int close(int fd) const override;

    QMap<QString, Node> nodes;

    mutable QStringList existsCalls;
    mutable QStringList openCalls;
    mutable QList<int> openFlags;
    mutable int opens = 0; ///< successful opens
    mutable int closes = 0; ///< closes of a descriptor this system handed out
    mutable int badCloses = 0; ///< closes of anything else
    mutable int ioctls = 0;

    int openDescriptors() const { return openFds.size(); }

private:
    mutable QMap<int, QString> openFds;
    mutable int nextFd = 100;
};
