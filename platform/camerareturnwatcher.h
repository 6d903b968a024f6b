// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * Waiting for a camera that was unplugged to come back.
 */

#include "cameracontrols.h"

#include <QObject>
#include <memory>

class DeviceNodeWatcher;
class VideoDeviceSystem;

/**
 * Waits for one camera to come back, on whatever node it gets, by looking each
 * time the device folder changes (no polling). A camera is known by its name
 * and bus; one whose name was never learnt is waited for at the node it had.
 */
class CameraReturnWatcher : public QObject
{
    Q_OBJECT
public:
    /** @p system must outlive the watcher. */
    explicit CameraReturnWatcher(const VideoDeviceSystem& system, QObject* parent = nullptr);
    ~CameraReturnWatcher() override;

    /**
     * Waits for @p camera, last seen as /dev/video<@p lastNumber>. With
     * @p lookNow it is looked for at once, before this returns, and a camera
     * that is back already is told of then; without, it is looked for only
     * when the nodes change, for a camera that opened but gave no picture and
     * must not be opened over and over.
     */
    void waitFor(const CameraIdentity& camera, int lastNumber, bool lookNow = true);
    /** Gives up waiting. */
    void stop();
    bool isWaiting() const { return waiting; }

signals:
    /** The camera is there again, as /dev/video<@p deviceNumber>; the wait is over. */
    void cameraBack(int deviceNumber);

private:
    void look();

    const VideoDeviceSystem& system;
    std::unique_ptr<DeviceNodeWatcher> nodes;
    CameraIdentity camera;
    int lastNumber = -1;
    bool waiting = false;
};
