// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The device VM's virtual camera (vivid, /dev/video0) as the device tests
 * work its controls, unplug it and plug it back.
 */

#include <optional>

/**
 * The control that makes the test pattern move: it stands still unless told
 * to, and only its frame counter changes, too little to count as motion.
 */
inline const char* const movementControl = "Horizontal Movement";

/** The value of the virtual camera's control named @p name ("Brightness"); nothing when it has
 * none. */
std::optional<int> controlValue(const char* name);
/** Sets the virtual camera's control named @p name, as another program would. */
void setControl(const char* name, int value);
/**
 * Sets the virtual camera's control named @p name to its highest value and
 * returns the value it had; nothing when it has no such control.
 */
std::optional<int> raiseControl(const char* name);

/** Unloads vivid, which the kernel allows only when nothing holds one of its nodes. */
bool unloadVirtualCamera();
/**
 * Loads vivid with the device VM's options: one capture node, /dev/video0,
 * with one webcam input, its controls at their defaults.
 */
bool loadVirtualCamera();
/** Both, one after the other; false when either failed. */
bool reloadVirtualCamera();
