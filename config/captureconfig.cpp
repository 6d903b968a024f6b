// SPDX-License-Identifier: GPL-2.0-or-later
#include "captureconfig.h"

#include "settings.h"
#include "videodevices.h"

CaptureConfig captureConfigFromSettings(
    Settings& settings, MotionMaskReader readMask, QString* problem)
{
    // Only the fields below come from the store. mediaSource, sourceLostAfterMs, publishFrames,
    // historyColor, recordAfterMotionMs and preMotionMaxBytes keep the defaults declared in the
    // struct, so a caller sets them afterwards.
    CaptureConfig config;
    int device = settings.deviceNumber();
    // Only the stored number's node is checked. The device 0 used in its place is not, so the
    // result can still name a missing node.
    if (!settings.deviceSystem().exists(videoDevicePath(device)))
        device = 0;
    config.deviceNumber = device;
    config.requestedSize = settings.recordedVideoSize();
    // Both sizes start out the same. With the store's default of -1x-1, both mean the camera's own
    // choice.
    config.recordedVideoSize = config.requestedSize;
    config.limitFps = settings.limitFps();
    config.videoFormat = videoFormatFromName(settings.videoFormat());
    config.recordSound = settings.recordSound();
    config.soundSource = settings.soundSource();
    config.flip = settings.flip();
    config.timestamp = settings.timestamp();
    config.motionDetection = settings.motionDetection();
    config.disableDisplay = settings.disableDisplay();
    config.detectionThreshold = settings.detectionThreshold();
    config.showGlobalMarker = settings.showGlobalMarker();
    config.showComponentMarkers = settings.showComponentMarkers();
    config.minMotionAreaPercent = settings.minMotionAreaPercent();
    config.minMotionFrames = settings.minMotionFrames();
    config.ignoreLightChanges = settings.ignoreLightChanges();
    config.captureImageDelay = settings.captureImageDelay();
    config.saveOnMotion = settings.saveOnMotion();
    config.imageCaptureMode = settings.imageCaptureMode();
    config.savePath = settings.savePath();
    config.preMotionSeconds = settings.preMotionSeconds();
    config.onEventCommand = settings.onEventCommand();
    config.onEventTimeout = settings.onEventTimeout();
    config.maxFolderMb = settings.maxFolderMb();

    // Emptied before the mask is looked at, so an earlier message never survives. It stays empty
    // when there is no stored mask, no reader, or the read succeeds.
    if (problem)
        problem->clear();
    const QString mask = settings.motionMask();
    if (!mask.isEmpty() && readMask) {
        QString error;
        // The reader fills config.motionMask directly. The path is recorded only on success, so a
        // non-empty motionMaskPath means the mask came from that file.
        if (readMask(mask, &config.motionMask, &error))
            config.motionMaskPath = mask;
        else if (problem)
            *problem = error;
    }
    return config;
}

CaptureConfig::VideoFormat videoFormatFromName(const QString& name)
{
    // The comparison is exact, so "MP4" or " mp4" gives AVI.
    return name == QLatin1String("mp4") ? CaptureConfig::VideoFormat::Mp4
                                        : CaptureConfig::VideoFormat::Avi;
}
