// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "devicenodewatcher.h"
#include "videodevices.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPointer>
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
 * for an unknown format or size. It answers VIDIOC_QUERYCAP with the node's
 * name and bus, the control requests (VIDIOC_QUERY_EXT_CTRL or the older
 * VIDIOC_QUERYCTRL, VIDIOC_QUERYMENU, VIDIOC_G_CTRL, VIDIOC_S_CTRL) from its
 * list of controls, and VIDIOC_G_FMT / VIDIOC_S_FMT, refusing the latter with
 * EBUSY while another program is said to capture. Calls are recorded so tests
 * can check which paths were looked at and that every descriptor is closed.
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
    /** One control of a node, as a driver keeps it. */
    struct Control
    {
        uint32_t id = 0;
        uint32_t type = V4L2_CTRL_TYPE_INTEGER;
        QByteArray name;
        int32_t minimum = 0;
        int32_t maximum = 255;
        int32_t step = 1;
        int32_t defaultValue = 0;
        int32_t value = 0;
        /** V4L2_CTRL_FLAG_*; the inactive flag is also set while the master below rules. */
        uint32_t flags = 0;
        /** Menu entries by index: their names, or for integer menus their numbers. */
        QList<QPair<uint32_t, QByteArray>> menu;
        /** Inactive while the control with this id holds masterValue (0: no master). */
        uint32_t masterId = 0;
        int32_t masterValue = 0;
        /** S_CTRL fails with this error number (0: it is taken). */
        int refuseWith = 0;
        /** S_CTRL fails with EACCES while inactive, as some cameras' manual exposure does. */
        bool refusedWhileInactive = false;
    };

    struct Node
    {
        bool readOnly = false; ///< open() with write access fails with EACCES
        bool isCaptureDevice = true; ///< false: every request fails
        QList<Format> formats;
        QByteArray card = "Fake Camera";
        QByteArray busInfo = "usb-fake-1";
        /** What VIDIOC_QUERYCAP says this node does (e.g. metadata only). */
        uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
        /** The driver knows only VIDIOC_QUERYCTRL, not VIDIOC_QUERY_EXT_CTRL. */
        bool oldControlRequests = false;
        /** Another program captures from it: VIDIOC_S_FMT fails with EBUSY. */
        bool busy = false;
        QList<Control> controls;

        /** The control @p id, or nullptr. */
        Control* control(uint32_t id);
    };

    /** Ids of webcam()'s controls that have no standard id. */
    static constexpr uint32_t sceneModeId = V4L2_CID_CAMERA_CLASS_BASE + 0x100;
    static constexpr uint32_t zoomStepsId = sceneModeId + 1;
    static constexpr uint32_t oneShotWhiteBalanceId = sceneModeId + 2;
    static constexpr uint32_t temperatureId = sceneModeId + 3;

    /**
     * A webcam ("Fake Camera" on "usb-fake-1") with the usual controls and one
     * of each kind a program leaves out. Under "User Controls": "Brightness"
     * (-64 to 64 in steps of 2, default 0, set to 20), "Gain, Automatic" (on),
     * "Gain" (0 to 255, default 100, inactive while automatic), "Power Line
     * Frequency" (Disabled, 50 Hz, 60 Hz; 50 Hz). Under "Camera Controls":
     * "Scene (Mode)" (entries 1 Day and 3 Night, a hole between; Night), the
     * integer menu "Zoom Steps" (1, 4), the button "White Balance, One Push",
     * the read-only "Sensor Temperature" (41); and a disabled control, a
     * 64-bit one and a text one.
     */
    static Node webcam();

    static Control integerControl(uint32_t id, const QByteArray& name, int32_t minimum,
        int32_t maximum, int32_t defaultValue);
    static Control booleanControl(uint32_t id, const QByteArray& name, bool defaultValue);
    static Control menuControl(uint32_t id, const QByteArray& name,
        const QList<QPair<uint32_t, QByteArray>>& entries, int32_t defaultValue);

    /** A discrete size with one discrete interval per given frame rate (1/fps). */
    static Size discrete(uint32_t width, uint32_t height, const QList<uint32_t>& fpsList);
    static v4l2_fract fraction(uint32_t numerator, uint32_t denominator);

    void addNode(const QString& path, const Node& node);
    /** A node with no formats. */
    void addNode(const QString& path);
    /**
     * Takes the node away like an unplugged camera: its open descriptors fail
     * every request with ENODEV from now on.
     */
    void removeNode(const QString& path);
    /** Tells every watcher made by watchNodes() that the nodes changed. */
    void announceNodesChanged() const;

    /** The control @p id of the node at @p path, as the driver holds it now. */
    const Control* control(const QString& path, uint32_t id) const;

    bool exists(const QString& path) const override;
    int open(const char* path, int flags) const override;
    int ioctl(int fd, unsigned long request, void* arg) const override;
    int close(int fd) const override;
    std::unique_ptr<DeviceNodeWatcher> watchNodes() const override;

    /** Written by VIDIOC_S_CTRL, hence mutable. */
    mutable QMap<QString, Node> nodes;
    /** Every VIDIOC_S_CTRL asked for: the node's path, the control and the value. */
    struct ControlWrite
    {
        QString path;
        uint32_t id;
        int32_t value;
    };
    mutable QList<ControlWrite> controlWrites;

    mutable QStringList existsCalls;
    mutable QStringList openCalls;
    mutable QList<int> openFlags;
    mutable int opens = 0; ///< successful opens
    mutable int closes = 0; ///< closes of a descriptor this system handed out
    mutable int badCloses = 0; ///< closes of anything else
    mutable int ioctls = 0;

    int openDescriptors() const { return openFds.size(); }

private:
    int controlRequest(Node& node, const QString& path, unsigned long request, void* arg) const;

    mutable QMap<int, QString> openFds;
    /** Descriptors of nodes that were removed while open. */
    mutable QSet<int> goneFds;
    mutable int nextFd = 100;
    mutable QList<QPointer<DeviceNodeWatcher>> watchers;
};
