// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "desktopintegration.h"
#include "videodevices.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cerrno>

/** A device folder holding exactly the given nodes; no node can be opened. */
class FakeVideoDevices : public VideoDeviceSystem
{
public:
    bool exists(const QString& path) const override { return paths.contains(path); }
    int open(const char*, int) const override
    {
        errno = ENOENT;
        return -1;
    }
    int ioctl(int, unsigned long, void*) const override { return -1; }
    int close(int) const override { return -1; }

    /** Adds /dev/video<N> for each number. */
    void addDevices(const QList<int>& numbers)
    {
        for (int number : numbers)
            paths.insert(videoDevicePath(number));
    }

    QSet<QString> paths;
};

/** An autostart switch kept in memory, and a file manager, that remember every request. */
class FakeDesktopIntegration : public DesktopIntegration
{
public:
    bool isAutostartEnabled() const override { return enabled; }
    void setAutostartEnabled(bool on) override
    {
        enabled = on;
        requests.append(on);
    }
    bool openFolder(const QString& folder) override
    {
        openedFolders.append(folder);
        return true;
    }

    bool enabled = false;
    QList<bool> requests;
    QStringList openedFolders;
};
