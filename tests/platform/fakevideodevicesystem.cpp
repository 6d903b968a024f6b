// SPDX-License-Identifier: GPL-2.0-or-later
#include "fakevideodevicesystem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

// Builds a discrete frame size with one interval of 1/fps seconds per listed rate. For example,
// {30, 15} gives 1/30 and 1/15, since V4L2 states frame intervals as seconds per frame.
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

// The current value starts equal to the default; callers change the value, step, type or flags
// afterwards.
FakeVideoDeviceSystem::Control FakeVideoDeviceSystem::integerControl(
    uint32_t id, const QByteArray& name, int32_t minimum, int32_t maximum, int32_t defaultValue)
{
    Control control;
    control.id = id;
    control.name = name;
    control.minimum = minimum;
    control.maximum = maximum;
    control.defaultValue = defaultValue;
    control.value = defaultValue;
    return control;
}

FakeVideoDeviceSystem::Control FakeVideoDeviceSystem::booleanControl(
    uint32_t id, const QByteArray& name, bool defaultValue)
{
    // A boolean is an integer control over 0 to 1 with the type swapped.
    Control control = integerControl(id, name, 0, 1, defaultValue ? 1 : 0);
    control.type = V4L2_CTRL_TYPE_BOOLEAN;
    return control;
}

FakeVideoDeviceSystem::Control FakeVideoDeviceSystem::menuControl(uint32_t id,
    const QByteArray& name, const QList<QPair<uint32_t, QByteArray>>& entries, int32_t defaultValue)
{
    // A menu's range runs from its first to its last index, holes included.
    Control control
        = integerControl(id, name, entries.isEmpty() ? 0 : int32_t(entries.first().first),
            entries.isEmpty() ? 0 : int32_t(entries.last().first), defaultValue);
    // For the entries {1 Day, 3 Night} the range is 1 to 3, even though index 2 is absent.
    control.type = V4L2_CTRL_TYPE_MENU;
    control.menu = entries;
    return control;
}

// A sample webcam node with a user-class and a camera-class section. Its controls cover integer,
// boolean, menu, integer menu, button, read-only volatile and three kinds a client has to skip.
FakeVideoDeviceSystem::Node FakeVideoDeviceSystem::webcam()
{
    Node node;
    Control userClass;
    userClass.id = V4L2_CID_USER_CLASS;
    userClass.type = V4L2_CTRL_TYPE_CTRL_CLASS;
    userClass.name = "User Controls";
    // Class headers carry both read-only and write-only flags, so VIDIOC_G_CTRL and VIDIOC_S_CTRL
    // both refuse them with EACCES.
    userClass.flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;
    node.controls << userClass;

    Control brightness = integerControl(V4L2_CID_BRIGHTNESS, "Brightness", -64, 64, 0);
    // The value differs from the default 0, so a read-back can tell the current value from the
    // default.
    brightness.value = 20;
    brightness.step = 2;
    node.controls << brightness;
    node.controls << booleanControl(V4L2_CID_AUTOGAIN, "Gain, Automatic", true);
    Control gain = integerControl(V4L2_CID_GAIN, "Gain", 0, 255, 100);
    // Gain is slaved to autogain. While autogain's value equals masterValue 1, flagsOf marks gain
    // inactive, and autogain starts at true, so gain starts out inactive.
    gain.masterId = V4L2_CID_AUTOGAIN;
    gain.masterValue = 1;
    node.controls << gain;
    node.controls << menuControl(V4L2_CID_POWER_LINE_FREQUENCY, "Power Line Frequency",
        { { 0, "Disabled" }, { 1, "50 Hz" }, { 2, "60 Hz" } }, 1);

    // Copying the user header keeps its class type and its read-only and write-only flags.
    Control cameraClass = userClass;
    cameraClass.id = V4L2_CID_CAMERA_CLASS;
    cameraClass.name = "Camera Controls";
    node.controls << cameraClass;
    // Indexes with a hole, and an integer menu.
    node.controls << menuControl(sceneModeId, "Scene (Mode)", { { 1, "Day" }, { 3, "Night" } }, 3);
    // In an integer menu each entry's text is its value, so VIDIOC_QUERYMENU on index 1 reports 4.
    Control zoomSteps = menuControl(zoomStepsId, "Zoom Steps", { { 0, "1" }, { 1, "4" } }, 0);
    zoomSteps.type = V4L2_CTRL_TYPE_INTEGER_MENU;
    node.controls << zoomSteps;
    // A button has an empty 0 to 0 range; a write to it succeeds without storing anything.
    Control push = integerControl(oneShotWhiteBalanceId, "White Balance, One Push", 0, 0, 0);
    push.type = V4L2_CTRL_TYPE_BUTTON;
    push.flags = V4L2_CTRL_FLAG_WRITE_ONLY | V4L2_CTRL_FLAG_EXECUTE_ON_WRITE;
    node.controls << push;
    Control temperature = integerControl(temperatureId, "Sensor Temperature", 0, 100, 0);
    temperature.value = 41;
    // Reads return 41; writes fail with EACCES because the control is read-only.
    temperature.flags = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_VOLATILE;
    node.controls << temperature;
    // Left out: disabled, 64-bit, text.
    Control disabled = integerControl(temperatureId + 1, "Old Control", 0, 1, 0);
    disabled.flags = V4L2_CTRL_FLAG_DISABLED;
    node.controls << disabled;
    Control wide = integerControl(temperatureId + 2, "Wide Number", 0, 1, 0);
    wide.type = V4L2_CTRL_TYPE_INTEGER64;
    node.controls << wide;
    Control text = integerControl(temperatureId + 3, "Label", 0, 8, 0);
    text.type = V4L2_CTRL_TYPE_STRING;
    node.controls << text;
    return node;
}

// Linear search by exact id. The returned pointer stays valid only until controls is changed.
FakeVideoDeviceSystem::Control* FakeVideoDeviceSystem::Node::control(uint32_t id)
{
    for (Control& control : controls) {
        if (control.id == id)
            return &control;
    }
    return nullptr;
}

void FakeVideoDeviceSystem::addNode(const QString& path, const Node& node)
{
    // Adding under an existing path replaces that node.
    nodes.insert(path, node);
}

void FakeVideoDeviceSystem::addNode(const QString& path)
{
    nodes.insert(path, Node());
}

// Descriptors already open on the path stay open but are put in goneFds. Their later ioctls then
// fail with ENODEV, as with an unplugged device, until they are closed.
void FakeVideoDeviceSystem::removeNode(const QString& path)
{
    nodes.remove(path);
    for (auto it = openFds.cbegin(); it != openFds.cend(); ++it) {
        if (it.value() == path)
            goneFds.insert(it.key());
    }
}

void FakeVideoDeviceSystem::announceNodesChanged() const
{
    // Watchers are held as QPointer, so those already deleted are skipped.
    for (const QPointer<DeviceNodeWatcher>& watcher : qAsConst(watchers)) {
        if (watcher)
            emit watcher->nodesChanged();
    }
}

const FakeVideoDeviceSystem::Control* FakeVideoDeviceSystem::control(
    const QString& path, uint32_t id) const
{
    const auto node = nodes.constFind(path);
    if (node == nodes.constEnd())
        return nullptr;
    for (const Control& control : node->controls) {
        if (control.id == id)
            return &control;
    }
    return nullptr;
}

// The caller owns the watcher; only a guarded pointer is kept for announceNodesChanged.
std::unique_ptr<DeviceNodeWatcher> FakeVideoDeviceSystem::watchNodes() const
{
    auto watcher = std::make_unique<DeviceNodeWatcher>();
    watchers.append(watcher.get());
    return watcher;
}

bool FakeVideoDeviceSystem::exists(const QString& path) const
{
    // Every query is logged, so tests can see which paths were probed.
    existsCalls.append(path);
    return nodes.contains(path);
}

// Every call is logged with its flags. Failures mirror the kernel: ENOENT for an unknown path and
// EACCES for write access to a read-only node. Descriptors come from nextFd and are never reused.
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
    // O_ACCMODE isolates the access mode, so O_RDONLY combined with O_NONBLOCK still counts as
    // read-only.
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
    // goneFds is cleared first, so a removed node's descriptor still closes normally. An unknown
    // or already closed descriptor counts as a bad close and fails with EBADF.
    goneFds.remove(fd);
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

// V4L2 ORs these flags into a control id to ask for the control after it.
const uint32_t nextFlags = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;

// Zero-fills the fixed field and copies at most size - 1 bytes, so the text is always terminated
// and long names are cut short.
void copyText(__u8* field, size_t size, const QByteArray& text)
{
    std::memset(field, 0, size);
    std::memcpy(field, text.constData(), std::min<size_t>(size - 1, size_t(text.size())));
}

/** The control a query names: @p id itself, or with the "next" flag the first after it. */
FakeVideoDeviceSystem::Control* findControl(FakeVideoDeviceSystem::Node& node, uint32_t id)
{
    // With the flag set, this returns the smallest listed id greater than the stripped id, not the
    // next in list order. A query for 0 with the flag therefore gives the node's lowest id, and
    // the lookup returns null past the highest id.
    const bool next = id & nextFlags;
    const uint32_t after = id & ~nextFlags;
    FakeVideoDeviceSystem::Control* found = nullptr;
    for (auto& control : node.controls) {
        if (!next && control.id == after)
            return &control;
        if (next && control.id > after && (!found || control.id < found->id))
            found = &control;
    }
    return found;
}

// Adds INACTIVE when the control names a master whose current value equals masterValue; otherwise
// the stored flags come back unchanged.
uint32_t flagsOf(
    const FakeVideoDeviceSystem::Node& node, const FakeVideoDeviceSystem::Control& control)
{
    uint32_t flags = control.flags;
    for (const auto& master : node.controls) {
        if (control.masterId && master.id == control.masterId
            && master.value == control.masterValue)
            flags |= V4L2_CTRL_FLAG_INACTIVE;
    }
    return flags;
}

} // namespace

int FakeVideoDeviceSystem::controlRequest(
    Node& node, const QString& path, unsigned long request, void* arg) const
{
    if (request == VIDIOC_QUERY_EXT_CTRL || request == VIDIOC_QUERYCTRL) {
        // A node marked oldControlRequests refuses the extended query with ENOTTY, so only
        // VIDIOC_QUERYCTRL works on it.
        if (request == VIDIOC_QUERY_EXT_CTRL && node.oldControlRequests)
            return fail(ENOTTY);
        // Both structures begin with the id; it is read before the reply is written.
        const uint32_t id = *static_cast<const uint32_t*>(arg);
        const Control* control = findControl(node, id);
        if (!control)
            return fail(EINVAL);
        if (request == VIDIOC_QUERY_EXT_CTRL) {
            auto* query = static_cast<v4l2_query_ext_ctrl*>(arg);
            *query = {};
            query->id = control->id;
            query->type = control->type;
            std::memset(query->name, 0, sizeof query->name);
            std::memcpy(query->name, control->name.constData(),
                std::min<size_t>(sizeof query->name - 1, size_t(control->name.size())));
            query->minimum = control->minimum;
            query->maximum = control->maximum;
            query->step = static_cast<uint64_t>(control->step);
            query->default_value = control->defaultValue;
            query->flags = flagsOf(node, *control);
            query->elems = 1;
            query->elem_size = 4;
        } else {
            auto* query = static_cast<v4l2_queryctrl*>(arg);
            *query = {};
            query->id = control->id;
            query->type = control->type;
            copyText(query->name, sizeof query->name, control->name);
            query->minimum = control->minimum;
            query->maximum = control->maximum;
            query->step = control->step;
            query->default_value = control->defaultValue;
            query->flags = flagsOf(node, *control);
        }
        return 0;
    }
    if (request == VIDIOC_QUERYMENU) {
        auto* item = static_cast<v4l2_querymenu*>(arg);
        // The next flag is stripped, so a menu query always looks up its exact id. Only listed
        // indexes answer, so index 2 of the scene menu fails with EINVAL.
        const Control* control = findControl(node, item->id & ~nextFlags);
        if (!control
            || (control->type != V4L2_CTRL_TYPE_MENU
                && control->type != V4L2_CTRL_TYPE_INTEGER_MENU))
            return fail(EINVAL);
        for (const auto& entry : control->menu) {
            if (entry.first != item->index)
                continue;
            if (control->type == V4L2_CTRL_TYPE_MENU)
                copyText(item->name, sizeof item->name, entry.second);
            else
                item->value = entry.second.toLongLong();
            return 0;
        }
        return fail(EINVAL);
    }
    if (request == VIDIOC_G_CTRL) {
        auto* value = static_cast<v4l2_control*>(arg);
        const Control* control = findControl(node, value->id);
        if (!control)
            return fail(EINVAL);
        // Write-only controls, such as the class headers and the button, cannot be read.
        if (control->flags & V4L2_CTRL_FLAG_WRITE_ONLY)
            return fail(EACCES);
        value->value = control->value;
        return 0;
    }
    if (request == VIDIOC_S_CTRL) {
        auto* value = static_cast<v4l2_control*>(arg);
        // Every write attempt is logged before any check, so refused writes appear too.
        controlWrites.append({ path, value->id, value->value });
        Control* control = findControl(node, value->id);
        if (!control)
            return fail(EINVAL);
        if (control->flags & V4L2_CTRL_FLAG_READ_ONLY)
            return fail(EACCES);
        // refuseWith lets a test force a chosen errno for one control.
        if (control->refuseWith)
            return fail(control->refuseWith);
        // An inactive control refuses writes only when refusedWhileInactive is set; otherwise the
        // write still goes through.
        if (control->refusedWhileInactive && (flagsOf(node, *control) & V4L2_CTRL_FLAG_INACTIVE))
            return fail(EACCES);
        switch (control->type) {
        case V4L2_CTRL_TYPE_BUTTON:
            return 0;
        case V4L2_CTRL_TYPE_MENU:
        case V4L2_CTRL_TYPE_INTEGER_MENU: {
            // A menu value must name a listed index; a hole such as 2 in the scene menu is
            // rejected.
            const bool listed = std::any_of(control->menu.begin(), control->menu.end(),
                [value](const auto& entry) { return int32_t(entry.first) == value->value; });
            if (!listed)
                return fail(EINVAL);
            control->value = value->value;
            return 0;
        }
        // For example, writing 100 to brightness, whose range is -64 to 64, stores 64; step is not
        // applied.
        default:
            // Like the kernel's control framework, numbers are clamped to the range.
            control->value = std::clamp(value->value, control->minimum, control->maximum);
            return 0;
        }
    }
    return fail(ENOTTY);
}

int FakeVideoDeviceSystem::ioctl(int fd, unsigned long request, void* arg) const
{
    // Counts every call, failing ones included.
    ++ioctls;
    const auto path = openFds.constFind(fd);
    if (path == openFds.constEnd())
        return fail(EBADF);
    // Checked after EBADF, so a descriptor of a removed node reports ENODEV until it is closed.
    if (goneFds.contains(fd))
        return fail(ENODEV);
    Node& node = nodes[*path];
    // A node that is not a capture device refuses every request with ENOTTY.
    if (!node.isCaptureDevice)
        return fail(ENOTTY);

    if (request == VIDIOC_QUERYCAP) {
        auto* caps = static_cast<v4l2_capability*>(arg);
        *caps = {};
        copyText(caps->driver, sizeof caps->driver, "fake");
        copyText(caps->card, sizeof caps->card, node.card);
        copyText(caps->bus_info, sizeof caps->bus_info, node.busInfo);
        // Setting V4L2_CAP_DEVICE_CAPS tells the caller that device_caps is filled in.
        caps->capabilities = node.deviceCaps | V4L2_CAP_DEVICE_CAPS;
        caps->device_caps = node.deviceCaps;
        return 0;
    }
    if (request == VIDIOC_G_FMT || request == VIDIOC_S_FMT) {
        auto* format = static_cast<v4l2_format*>(arg);
        if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return fail(EINVAL);
        // A busy node refuses to set a format but still reports one. Every answer is a fixed
        // 640x480 YUYV, whatever was asked.
        if (request == VIDIOC_S_FMT && node.busy)
            return fail(EBUSY);
        format->fmt.pix.width = 640;
        format->fmt.pix.height = 480;
        format->fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
        return 0;
    }
    if (request == VIDIOC_QUERY_EXT_CTRL || request == VIDIOC_QUERYCTRL
        || request == VIDIOC_QUERYMENU || request == VIDIOC_G_CTRL || request == VIDIOC_S_CTRL)
        return controlRequest(node, *path, request, arg);

    if (request == VIDIOC_ENUM_FMT) {
        auto* desc = static_cast<v4l2_fmtdesc*>(arg);
        // Formats are enumerated by index until EINVAL, the usual V4L2 end marker.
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
            // A stepwise range steps by 16 pixels, a continuous one by 1.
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
            // Only the first non-discrete size is kept as a fallback; the loop keeps looking for
            // an exact discrete match.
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
            // A range of intervals reports the stored fraction as its minimum, up to 1 s in steps
            // of 1 ms.
            ival->stepwise.min = interval;
            ival->stepwise.max = fraction(1, 1);
            ival->stepwise.step = fraction(1, 1000);
        }
        return 0;
    }
    return fail(ENOTTY);
}
