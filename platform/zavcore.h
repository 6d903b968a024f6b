// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * Entry points of the desktop integration layer that need no widgets:
 * start-up registration and the freedesktop autostart entry.
 *
 * The names and signatures follow the desktop environment's own libraries so
 * that the program calls them the same way. The X11 display is only passed
 * through, so it stays an opaque type here and no X11 header is needed.
 */

struct _XDisplay;
typedef struct _XDisplay Display;

/**
 * Registers the program: remembers @p version and @p description for the
 * version output and the help menu, and gives them to the application object
 * when one exists. Returns true.
 */
bool zavInit(const char* version, const char* description);

/** The version handed to zavInit(), or an empty string before that. */
const char* zavVersion();

/** The description handed to zavInit(), or an empty string before that. */
const char* zavDescription();

/**
 * True when an enabled autostart entry "<appName>.desktop" exists in the
 * user's autostart folder ($XDG_CONFIG_HOME/autostart, by default
 * ~/.config/autostart). An entry with Hidden=true counts as disabled.
 * @p extra is not used and may be null.
 */
bool zavIsAutostartEnabled(const char* appName, char* extra);

/**
 * Writes (atomically) or removes the autostart entry of @p appName.
 * @p extra, @p display and @p flag are accepted for compatibility and not used.
 * Returns whether the entry now matches @p enable.
 */
bool zavEnableAutostart(const char* appName, bool enable, char* extra, Display* display, bool flag);
