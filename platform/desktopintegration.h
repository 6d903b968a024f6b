// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The seam through which the program reaches the desktop environment for its
 * autostart switch and to show a folder. The real implementation calls the zav
 * entry points and the desktop's file manager; tests give the settings store
 * an implementation of their own.
 */

class QString;

class DesktopIntegration
{
public:
    virtual ~DesktopIntegration() = default;

    /** Whether the program starts when the user logs in. */
    virtual bool isAutostartEnabled() const = 0;

    /** Switches the program's autostart entry on or off. */
    virtual void setAutostartEnabled(bool on) = 0;

    /** Shows @p folder in the desktop's file manager; false when nothing could show it. */
    virtual bool openFolder(const QString& folder) = 0;
};

/** DesktopIntegration on the zav entry points, for the application "zav-videocamera". */
class ZavDesktopIntegration : public DesktopIntegration
{
public:
    bool isAutostartEnabled() const override;
    void setAutostartEnabled(bool on) override;
    bool openFolder(const QString& folder) override;

    /** The process-wide real integration. */
    static ZavDesktopIntegration& instance();
};
