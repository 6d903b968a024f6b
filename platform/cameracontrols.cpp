// SPDX-License-Identifier: GPL-2.0-or-later
#include "cameracontrols.h"

#include "videodevices.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <linux/videodev2.h>

namespace {

// Turns an errno value into the C library's message text, read in the local 8-bit encoding, for
// the error strings handed back below.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

/** A fixed-size text field of a V4L2 structure, which need not end in a zero. */
template <size_t N> QString fieldText(const __u8 (&field)[N])
{
    // strnlen stops at the first zero or at N, whichever comes first, so a field filled to the end
    // without a terminator is still read within bounds: an 8-byte field holding 8 letters gives 8
    // characters.
    const char* text = reinterpret_cast<const char*>(field);
    return QString::fromUtf8(text, static_cast<int>(strnlen(text, N)));
}
// The same for fields declared as plain char arrays rather than __u8.
template <size_t N> QString fieldText(const char (&field)[N])
{
    return QString::fromUtf8(field, static_cast<int>(strnlen(field, N)));
}

// True for single- and multi-planar capture nodes; any other node, such as output or metadata,
// gives false, so open() and probeCameraNode() turn it away.
bool capturesVideo(const v4l2_capability& caps)
{
    // Newer drivers say what this node does apart from the whole device,
    // which may have other nodes (metadata, output) under the same name.
    const uint32_t node
        = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return node & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE);
}

/** What both ways of asking for a control answer, in the wider of their forms. */
struct ControlQuery
{
    uint32_t id = 0;
    uint32_t type = 0;
    QString name;
    // The limits are 64-bit so that both the extended request's 64-bit answers and the older
    // request's 32-bit ones fit unchanged.
    qint64 minimum = 0;
    qint64 maximum = 0;
    qint64 step = 1;
    qint64 defaultValue = 0;
    uint32_t flags = 0;
};

// Returning nullopt makes controls() skip the control, while class entries are handled before this
// is asked.
std::optional<CameraControl::Type> typeOf(uint32_t v4l2Type)
{
    switch (v4l2Type) {
    case V4L2_CTRL_TYPE_INTEGER:
        return CameraControl::Type::Integer;
    case V4L2_CTRL_TYPE_BOOLEAN:
        return CameraControl::Type::Boolean;
    case V4L2_CTRL_TYPE_MENU:
        return CameraControl::Type::Menu;
    case V4L2_CTRL_TYPE_INTEGER_MENU:
        return CameraControl::Type::IntegerMenu;
    case V4L2_CTRL_TYPE_BUTTON:
        return CameraControl::Type::Button;
    default:
        // 64-bit integers, strings, bit masks and compound controls: not
        // the picture controls of a camera, and not settable with S_CTRL.
        return std::nullopt;
    }
}

// A menu's indexes come from the driver; a broken one must not keep us asking.
constexpr qint64 longestMenu = 1024;

} // namespace

// Both the card name and the bus position must match, so two cameras of one model in different
// sockets stay apart; two empty identities also compare equal.
bool CameraIdentity::operator==(const CameraIdentity& other) const
{
    return card == other.card && busInfo == other.busInfo;
}

// Only ASCII letters and digits are kept, in lower case; any other run only sets gap, which
// becomes one "_" before the next kept character and only once key has text, so runs at either end
// vanish: "Exposure (Absolute)" gives "exposure_absolute".
QString controlKey(const QString& driverName)
{
    QString key;
    bool gap = false;
    for (const QChar c : driverName) {
        if (c.isLetterOrNumber() && c.unicode() < 128) {
            if (gap && !key.isEmpty())
                key += QLatin1Char('_');
            gap = false;
            key += c.toLower();
        } else {
            gap = true;
        }
    }
    return key;
}

// Keeps only a reference to system, which must outlive this object; nothing is opened until
// open().
CameraControls::CameraControls(const VideoDeviceSystem& system)
    : system(system)
{ }

CameraControls::~CameraControls()
{
    close();
}

bool CameraControls::open(const QString& devicePath, QString* error)
{
    // A node opened earlier is closed first, so one object holds at most one descriptor.
    close();
    const QByteArray name = devicePath.toLocal8Bit();
    const int opened = system.open(name.constData(), O_RDWR);
    // errno is read before any other call can change it; error must point to a string, since it is
    // written without a check.
    if (opened < 0) {
        *error = systemError(errno);
        return false;
    }
    v4l2_capability caps {};
    // A node that answers but captures no video is closed again so its descriptor does not leak.
    if (system.ioctl(opened, VIDIOC_QUERYCAP, &caps) < 0 || !capturesVideo(caps)) {
        system.close(opened);
        *error = QStringLiteral("not a video capture device");
        return false;
    }
    // State is stored only after every check passed, so a failed open leaves fd at -1 and the
    // identity empty.
    fd = opened;
    path = devicePath;
    who = { fieldText(caps.card), fieldText(caps.bus_info) };
    return true;
}

// Can be called when nothing is open; descriptor, path and identity are reset together so isOpen()
// and identity() agree.
void CameraControls::close()
{
    if (fd >= 0)
        system.close(fd);
    fd = -1;
    path.clear();
    who = {};
}

QList<CameraControl> CameraControls::controls() const
{
    QList<ControlQuery> queries;
    if (fd < 0)
        return {};

    v4l2_query_ext_ctrl extended {};
    // Id 0 with the NEXT_CTRL flag asks for the first control; each answer's id ORed with the flag
    // asks for the one after it, until the driver answers with an error.
    extended.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    bool first = true;
    while (system.ioctl(fd, VIDIOC_QUERY_EXT_CTRL, &extended) >= 0) {
        first = false;
        queries.append({ extended.id, extended.type, fieldText(extended.name), extended.minimum,
            extended.maximum, static_cast<qint64>(extended.step), extended.default_value,
            extended.flags });
        const uint32_t id = extended.id;
        // The structure is zeroed between calls so fields of the last answer are not handed back
        // to the driver.
        extended = {};
        extended.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    // Drivers without the control framework know only the older request.
    if (first && errno == ENOTTY) {
        v4l2_queryctrl query {};
        query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
        while (system.ioctl(fd, VIDIOC_QUERYCTRL, &query) >= 0) {
            queries.append({ query.id, query.type, fieldText(query.name), query.minimum,
                query.maximum, query.step, query.default_value, query.flags });
            const uint32_t id = query.id;
            query = {};
            query.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
        }
    }

    QList<CameraControl> list;
    // section carries the name of the latest class entry, so each control gets the heading before
    // it in the driver's order; controls before any class get an empty one.
    QString section;
    for (const ControlQuery& query : qAsConst(queries)) {
        if (query.type == V4L2_CTRL_TYPE_CTRL_CLASS) {
            section = query.name;
            continue;
        }
        const std::optional<CameraControl::Type> type = typeOf(query.type);
        // Controls of unknown kinds and disabled ones are dropped, but class entries before them
        // still set the section.
        if (!type || (query.flags & V4L2_CTRL_FLAG_DISABLED))
            continue;
        CameraControl control;
        control.id = query.id;
        control.name = query.name;
        control.key = controlKey(query.name);
        control.section = section;
        control.type = *type;
        control.minimum = query.minimum;
        control.maximum = query.maximum;
        // A step of zero or less becomes 1, as in ControlQuery's default.
        control.step = query.step > 0 ? query.step : 1;
        control.defaultValue = query.defaultValue;
        // The default stands unless G_CTRL answers, so unreadable controls and failed reads show
        // their default.
        control.value = query.defaultValue;
        control.inactive = query.flags & V4L2_CTRL_FLAG_INACTIVE;
        control.readOnly = query.flags & V4L2_CTRL_FLAG_READ_ONLY;
        control.grabbed = query.flags & V4L2_CTRL_FLAG_GRABBED;

        // Buttons have no value and write-only controls cannot be read, so the driver is not asked
        // for either.
        const bool readable = control.type != CameraControl::Type::Button
            && !(query.flags & V4L2_CTRL_FLAG_WRITE_ONLY);
        if (readable) {
            v4l2_control current {};
            current.id = query.id;
            if (system.ioctl(fd, VIDIOC_G_CTRL, &current) >= 0)
                control.value = current.value;
        }

        const bool isMenu = control.type == CameraControl::Type::Menu
            || control.type == CameraControl::Type::IntegerMenu;
        // Indexes are asked one by one from minimum to maximum, so minimum 0 and maximum 3 asks 0
        // to 3; a span of longestMenu or more gets no entries at all, and maximum below minimum
        // asks nothing.
        if (isMenu && control.maximum - control.minimum < longestMenu) {
            for (qint64 index = control.minimum; index <= control.maximum; ++index) {
                v4l2_querymenu item {};
                item.id = query.id;
                item.index = static_cast<uint32_t>(index);
                // Drivers leave out entries they do not support.
                if (system.ioctl(fd, VIDIOC_QUERYMENU, &item) < 0)
                    continue;
                // Text menus show the driver's name for an entry, integer menus the number the
                // driver gives for it; either way the entry's value stays the index.
                const QString label = control.type == CameraControl::Type::Menu
                    ? fieldText(item.name)
                    : QString::number(static_cast<qint64>(item.value));
                control.menu.append({ index, label });
            }
        }
        list.append(control);
    }
    return list;
}

bool CameraControls::setValue(uint32_t id, qint64 value, QString* error)
{
    // Without an open node the answer is the text for a bad descriptor; error must point to a
    // string here too.
    if (fd < 0) {
        *error = systemError(EBADF);
        return false;
    }
    // VIDIOC_S_CTRL carries a 32-bit value, so anything outside that range is refused before the
    // driver is asked: 2147483648 gives the ERANGE text.
    if (value < std::numeric_limits<int32_t>::min()
        || value > std::numeric_limits<int32_t>::max()) {
        *error = systemError(ERANGE);
        return false;
    }
    v4l2_control control {};
    control.id = id;
    control.value = static_cast<int32_t>(value);
    if (system.ioctl(fd, VIDIOC_S_CTRL, &control) < 0) {
        *error = systemError(errno);
        return false;
    }
    return true;
}

std::optional<CameraIdentity> cameraIdentity(
    const QString& devicePath, const VideoDeviceSystem& system)
{
    // A local CameraControls closes the node again when this returns; the text of a failed open is
    // dropped.
    CameraControls camera(system);
    QString error;
    if (!camera.open(devicePath, &error))
        return std::nullopt;
    return camera.identity();
}

std::optional<int> findCamera(const CameraIdentity& camera, const VideoDeviceSystem& system)
{
    // Tries the numbers in order, skipping nodes that do not exist, and opens each one that does;
    // a node that cannot be opened gives nullopt, which never equals a camera.
    for (int number = 0; number <= maxVideoDeviceIndex; ++number) {
        const QString path = videoDevicePath(number);
        if (!system.exists(path))
            continue;
        if (cameraIdentity(path, system) == camera)
            return number;
    }
    return std::nullopt;
}

CameraNodeState probeCameraNode(const QString& devicePath, const VideoDeviceSystem& system)
{
    const QByteArray name = devicePath.toLocal8Bit();
    const int fd = system.open(name.constData(), O_RDWR);
    if (fd < 0) {
        // The open error alone tells forbidden and busy nodes apart; every other failure counts as
        // missing.
        switch (errno) {
        case EACCES:
        case EPERM:
            return CameraNodeState::NoAccess;
        case EBUSY:
            return CameraNodeState::Busy;
        default:
            return CameraNodeState::Missing;
        }
    }
    // Usable is the default: a failing G_FMT, or an S_FMT error other than EBUSY, still leaves the
    // node usable.
    CameraNodeState state = CameraNodeState::Usable;
    v4l2_capability caps {};
    v4l2_format format {};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (system.ioctl(fd, VIDIOC_QUERYCAP, &caps) < 0) {
        // ENODEV means the device went away after it was opened; any other failure means the node
        // is no camera.
        state = errno == ENODEV ? CameraNodeState::Missing : CameraNodeState::NotACamera;
    } else if (!capturesVideo(caps)) {
        state = CameraNodeState::NotACamera;
    } else if (system.ioctl(fd, VIDIOC_G_FMT, &format) >= 0
        && system.ioctl(fd, VIDIOC_S_FMT, &format) < 0 && errno == EBUSY) {
        // The format is the driver's own, so only a queue in use elsewhere refuses it.
        state = CameraNodeState::Busy;
    }
    system.close(fd);
    return state;
}

QList<ControlRefusal> applyControlValues(CameraControls& camera, const QList<ControlValue>& values)
{
    const QList<CameraControl> controls = camera.controls();
    QList<ControlRefusal> refused;
    // Pointers into controls, which is not changed again in this function, so they stay valid
    // through both passes.
    QList<QPair<const CameraControl*, qint64>> toSet;
    // The driver's order puts a mode before what it rules, more often than not.
    for (const CameraControl& control : controls) {
        // A key given twice in values is set twice, in the order given.
        for (const ControlValue& wanted : values) {
            if (wanted.key == control.key)
                toSet.append({ &control, wanted.value });
        }
    }
    // Keys that match no control are refused without asking the driver.
    for (const ControlValue& wanted : values) {
        const bool known = std::any_of(controls.begin(), controls.end(),
            [&](const CameraControl& control) { return control.key == wanted.key; });
        if (!known)
            refused.append({ wanted.key, wanted.value, QStringLiteral("no such control") });
    }

    QList<QPair<const CameraControl*, qint64>> again;
    QString error;
    for (const auto& [control, value] : qAsConst(toSet)) {
        if (!camera.setValue(control->id, value, &error))
            again.append({ control, value });
    }
    // Only values that failed the first pass get one more try; the driver's answer to that try is
    // the reason reported.
    for (const auto& [control, value] : qAsConst(again)) {
        if (!camera.setValue(control->id, value, &error))
            refused.append({ control->key, value, error });
    }
    return refused;
}
