// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The picture on the console's terms.
 */

#include "captureconfig.h"

/**
 * @p config as the spy console runs it: motion detection on and saving on
 * motion, the timestamp on every saved picture, nothing published for display
 * (no window shows it, so a picture is made only when one is saved), no
 * motion picture or markers, and no mirroring.
 */
CaptureConfig spyCaptureConfig(CaptureConfig config);
