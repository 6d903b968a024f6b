// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * Word of device nodes coming and going, so that a program can follow cameras
 * as they are plugged in and out without looking for them again and again.
 */

#include <QObject>

/**
 * Signals nodesChanged() whenever the device folder changes: a node appears,
 * goes, or changes its owner or mode (udev gives a new node its permissions a
 * moment after the kernel made it). Made by VideoDeviceSystem::watchNodes();
 * the base class itself never signals, for systems that cannot tell.
 */
class DeviceNodeWatcher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    /** Something in the device folder changed; what, the receiver looks up. */
    void nodesChanged();
};
