// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The seam through which the main window learns whether the desktop offers a
 * system tray to hide in. The real probe asks Qt; tests hand the window a
 * probe of their own.
 */

class SystemTrayProbe
{
public:
    virtual ~SystemTrayProbe() = default;

    /** Whether a system tray is there to show the window's icon in. */
    virtual bool isAvailable() const = 0;

    /** The probe backed by QSystemTrayIcon::isSystemTrayAvailable(). */
    static const SystemTrayProbe& real();
};
