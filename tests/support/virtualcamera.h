#pragma once

/**
 * @file
 * The device VM's virtual camera (vivid) as the device tests unplug and plug it.
 */

/** Unloads vivid, which the kernel allows only when nothing holds one of its nodes. */
bool unloadVirtualCamera();
/**
 * Loads vivid with the device VM's options: one capture node, /dev/video0,
 * with one webcam input, its controls at their defaults.
 */
bool loadVirtualCamera();
/** Both, one after the other; false when either failed. */
bool reloadVirtualCamera();
