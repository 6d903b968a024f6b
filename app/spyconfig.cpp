// SPDX-License-Identifier: GPL-2.0-or-later
#include "spyconfig.h"

// Takes the config by value and returns the changed copy, so the caller's config stays as it was
// and every field not set here passes through.
CaptureConfig spyCaptureConfig(CaptureConfig config)
{
    config.timestamp = true;
    config.publishFrames = false;
    config.motionDetection = true;
    config.disableDisplay = true;
    config.showGlobalMarker = false;
    config.showComponentMarkers = false;
    config.flip = false;
    config.saveOnMotion = true;
    return config;
}
