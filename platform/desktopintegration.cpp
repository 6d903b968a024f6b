// SPDX-License-Identifier: GPL-2.0-or-later
#include "desktopintegration.h"

#include "zavcore.h"

#include <QDesktopServices>
#include <QUrl>

namespace {
// One name for both autostart calls, so reading the switch and setting it refer to the same entry.
const char* const kAppName = "zav-videocamera";
}

bool ZavDesktopIntegration::isAutostartEnabled() const
{
    return zavIsAutostartEnabled(kAppName, nullptr);
}

void ZavDesktopIntegration::setAutostartEnabled(bool on)
{
    zavEnableAutostart(kAppName, on, nullptr, nullptr, true);
}

bool ZavDesktopIntegration::openFolder(const QString& folder)
{
    // The path becomes a file URL, so the desktop hands it to its file manager; openUrl's result
    // is passed back unchanged.
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

ZavDesktopIntegration& ZavDesktopIntegration::instance()
{
    // Built on first use and shared by every later caller.
    static ZavDesktopIntegration integration;
    return integration;
}
