// SPDX-License-Identifier: GPL-2.0-or-later
#include "camerareturnwatcher.h"

#include "devicenodewatcher.h"
#include "videodevices.h"

CameraReturnWatcher::CameraReturnWatcher(const VideoDeviceSystem& system, QObject* parent)
    : QObject(parent)
    , system(system)
{ }

CameraReturnWatcher::~CameraReturnWatcher() = default;

// A later call replaces the camera and number waited for; the node watcher is made and connected
// only once, and kept until stop().
void CameraReturnWatcher::waitFor(const CameraIdentity& wanted, int number, bool lookNow)
{
    camera = wanted;
    lastNumber = number;
    waiting = true;
    if (!nodes) {
        nodes = system.watchNodes();
        connect(nodes.get(), &DeviceNodeWatcher::nodesChanged, this, &CameraReturnWatcher::look);
    }
    // It may have come back before anyone noticed it was gone.
    if (lookNow)
        look();
}

void CameraReturnWatcher::stop()
{
    waiting = false;
    nodes.reset();
}

void CameraReturnWatcher::look()
{
    // A look started by lookNow or a node change after stop() does nothing.
    if (!waiting)
        return;
    std::optional<int> found;
    // A known camera is searched for on every node; one without a name is checked only at its last
    // number, and only counts when that node probes usable.
    if (camera.isValid()) {
        found = findCamera(camera, system);
    } else if (lastNumber >= 0
        && probeCameraNode(videoDevicePath(lastNumber), system) == CameraNodeState::Usable) {
        found = lastNumber;
    }
    if (!found)
        return;
    stop();
    emit cameraBack(*found);
}
