#pragma once

/**
 * @file
 * Everything a capture session needs to know before it starts, as one value.
 */

#include <QColor>
#include <QSize>
#include <QString>

class Settings;

/**
 * One run's configuration. It is built before start (from the settings store,
 * the command line, or by a test) and copied into the session, which never
 * reads the settings store itself. Changing settings means building a new value
 * and starting again.
 */
struct CaptureConfig
{
    /** Camera index N of /dev/videoN; used when mediaSource is empty. */
    int deviceNumber = 0;
    /** A video file or stream URL to read instead of the camera. */
    QString mediaSource;
    /** Size asked of the camera; negative means the camera's own choice. */
    QSize requestedSize { -1, -1 };
    /** Size of recordings; negative means the size of the frames. */
    QSize recordingSize { -1, -1 };
    /** Frames per second asked of a camera, used for pacing and recordings. */
    int limitFps = 25;
    /** A live source that delivers nothing for this long is taken as lost (unplugged). */
    int sourceLostAfterMs = 3000;

    /** Mirror the picture left to right. */
    bool flip = false;
    /** Lay the date and time strip over each picture. */
    bool timestamp = false;
    /**
     * Publish every frame for display. A console run shows nothing and turns
     * this off, so frames are only made into pictures when one is saved.
     */
    bool publishFrames = true;

    bool motionDetection = false;
    /** Publish the motion picture (history and markers). */
    bool showMotionView = true;
    int threshold = 30;
    bool showGlobalMarker = false;
    bool showComponentMarkers = false;
    QColor historyColor { Qt::blue };
    /** Motion needs at least this share of the picture to change, in percent (0.1 to 100). */
    double minAreaPercent = 5.0;
    /** Least seconds between two motion events. */
    int captureImageDelay = 1;

    /** Act on motion: save a picture, or record (see imageCaptureMode). */
    bool saveOnMotion = false;
    /** On motion: a picture (true) or a recording (false). */
    bool imageCaptureMode = true;
    /** A motion recording ends this long after the last motion, on the session's clock. */
    int recordAfterMotionMs = 15000;
    /** Folder for pictures and recordings. */
    QString savePath;
};

/**
 * The configuration of a window run, from the settings store. A device number
 * whose node is missing falls back to device 0, as the camera chooser can
 * store a device that has since been unplugged.
 */
CaptureConfig captureConfigFromSettings(Settings& settings);
