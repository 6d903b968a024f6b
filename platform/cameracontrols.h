// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * A camera's own picture controls (brightness, exposure, white balance, focus,
 * ...) as its V4L2 driver reports them, and who the camera is, whichever
 * /dev/videoN it has today. Every system access goes through a
 * VideoDeviceSystem, so tests can stand in for the driver.
 */

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

class VideoDeviceSystem;

/** A camera as VIDIOC_QUERYCAP names it: the same camera on another port number is the same. */
struct CameraIdentity
{
    /** The driver's name of the camera, e.g. "HD Pro Webcam C920". */
    QString card;
    /** Where it hangs, e.g. "usb-0000:00:14.0-2"; the same while it stays in that socket. */
    QString busInfo;

    bool isValid() const { return !card.isEmpty() || !busInfo.isEmpty(); }
    bool operator==(const CameraIdentity& other) const;
    bool operator!=(const CameraIdentity& other) const { return !(*this == other); }
};

/** One control of a camera, with its state when it was read. */
struct CameraControl
{
    enum class Type
    {
        Integer,
        Boolean,
        Menu,
        /** A menu whose entries are numbers (the driver's values, shown as they are). */
        IntegerMenu,
        /** An action (e.g. "one-push white balance"); has no value. */
        Button,
    };
    /** One entry of a menu: the value that selects it and what it says. */
    struct MenuItem
    {
        qint64 value = 0;
        QString label;
    };

    uint32_t id = 0;
    /** The driver's name, e.g. "White Balance, Automatic". */
    QString name;
    /** The name as v4l2-ctl gives it, e.g. "white_balance_automatic"; see controlKey(). */
    QString key;
    /** The driver's heading of the control's group, e.g. "User Controls"; may be empty. */
    QString section;
    Type type = Type::Integer;
    qint64 minimum = 0;
    qint64 maximum = 0;
    qint64 step = 1;
    qint64 defaultValue = 0;
    /** The value read; the default for controls that cannot be read. */
    qint64 value = 0;
    /** Another control rules it for now (manual exposure while exposure is automatic). */
    bool inactive = false;
    bool readOnly = false;
    /** Taken by something else for now, e.g. while streaming. */
    bool grabbed = false;
    /** For menus: the entries the driver offers, in order (indexes may have holes). */
    QList<MenuItem> menu;

    /** Whether a value can be written now. */
    bool canChange() const { return !readOnly && !grabbed; }
    /** Whether the control holds a value worth remembering (not a button, not read-only). */
    bool hasValue() const { return type != Type::Button && !readOnly; }
};

/**
 * The name of a control as v4l2-ctl shows it: lower case, every run of other
 * characters between letters and digits turned into one "_", none at either
 * end ("White Balance, Automatic" gives "white_balance_automatic").
 */
QString controlKey(const QString& driverName);

/**
 * The controls of one camera node, open for as long as this object is. A
 * second open of a node works beside the one that captures, so controls
 * change while the picture runs. Closes the node when destroyed.
 */
class CameraControls
{
public:
    explicit CameraControls(const VideoDeviceSystem& system);
    ~CameraControls();
    CameraControls(const CameraControls&) = delete;
    CameraControls& operator=(const CameraControls&) = delete;

    /**
     * Opens @p devicePath and learns who the camera is. False, with the
     * system's answer in @p error, when it cannot be opened or captures no video.
     */
    bool open(const QString& devicePath, QString* error);
    /** Lets the node go, so that a driver can be unloaded or a camera leave. */
    void close();
    bool isOpen() const { return fd >= 0; }
    QString devicePath() const { return path; }
    CameraIdentity identity() const { return who; }

    /**
     * Every control the driver offers that the program can show: integers,
     * booleans, menus and buttons, with their flags and values as they are
     * now; disabled ones and controls of other kinds are left out. Empty when
     * the node is not open or has gone.
     */
    QList<CameraControl> controls() const;
    /** Sets control @p id to @p value; false with the driver's answer in @p error. */
    bool setValue(uint32_t id, qint64 value, QString* error);

private:
    const VideoDeviceSystem& system;
    int fd = -1;
    QString path;
    CameraIdentity who;
};

/**
 * Who the camera at @p devicePath is; nothing for a node that is missing,
 * cannot be opened or does not capture video (such as a camera's metadata node,
 * which has the same name and bus).
 */
std::optional<CameraIdentity> cameraIdentity(
    const QString& devicePath, const VideoDeviceSystem& system);

/** The number N of the first /dev/videoN that captures video and is @p camera. */
std::optional<int> findCamera(const CameraIdentity& camera, const VideoDeviceSystem& system);

/** What a camera node can be used for, once a capture could not be started on it. */
enum class CameraNodeState
{
    Usable,
    /** No node, or one whose device has gone. */
    Missing,
    /** The user may not open it. */
    NoAccess,
    /** Another program is capturing from it. */
    Busy,
    /** Not a video capture device. */
    NotACamera,
};

/**
 * Tells a camera in use by another program from a missing or forbidden one.
 * Asks the driver to keep its present format, which only a camera that
 * another program is capturing from refuses; so call it only while this
 * program does not capture from the node itself.
 */
CameraNodeState probeCameraNode(const QString& devicePath, const VideoDeviceSystem& system);

/** A value for the control whose key (see controlKey()) is @p key. */
struct ControlValue
{
    QString key;
    qint64 value = 0;

    bool operator==(const ControlValue& other) const
    {
        return key == other.key && value == other.value;
    }
};

/** A control value the camera did not take, and why (the driver's answer). */
struct ControlRefusal
{
    QString key;
    qint64 value = 0;
    QString reason;
};

/**
 * Sets @p values on the open @p camera, in the driver's order of its controls.
 * A value refused at first is tried once more after the others: it may have
 * waited for another (a manual exposure for "manual" mode, say). Returns what
 * was refused in the end; a key the camera does not have is refused too.
 */
QList<ControlRefusal> applyControlValues(CameraControls& camera, const QList<ControlValue>& values);
