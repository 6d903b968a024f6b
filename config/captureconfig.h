// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * Everything a capture session needs to know before it starts, as one value.
 */

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

class Settings;

/**
 * One run's configuration. It is built before start (from the settings store,
 * the command line, or by a test) and copied into the capture session, which
 * never reads the settings store itself. Changing settings means building a new value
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
    QSize recordedVideoSize { -1, -1 };
    /** The kind of file a recording is. */
    enum class VideoFormat
    {
        /** XVID in AVI, at a fixed rate. */
        Avi,
        /** H.264 in a fragmented MP4, each frame at its own time. */
        Mp4,
    };
    VideoFormat videoFormat = VideoFormat::Avi;
    /**
     * Record sound with the pictures. Kept as chosen whatever the format; only an
     * MP4 carries sound, so an AVI is recorded without it.
     */
    bool recordSound = false;
    /** The PulseAudio source sound is recorded from; empty for the desktop's default microphone. */
    QString soundSource;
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
    /** Publish no motion picture (history and markers): the detector only decides. */
    bool disableDisplay = false;
    /** A pixel has changed when its grey level moved by more than this. */
    int detectionThreshold = 30;
    bool showGlobalMarker = false;
    bool showComponentMarkers = false;
    QColor historyColor { Qt::blue };
    /** Motion needs at least this share of the picture to change, in percent. */
    double minMotionAreaPercent = 5.0;
    /** Motion has to be seen on this many frames in a row before it counts. */
    int minMotionFrames = 1;
    /** A change of the whole picture's brightness or contrast is no motion. */
    bool ignoreLightChanges = true;
    /** Least seconds between two motion events. */
    int captureImageDelay = 1;

    /** Act on motion: save a picture, or record (see imageCaptureMode). */
    bool saveOnMotion = false;
    /** On motion: a picture (true) or a recording (false). */
    bool imageCaptureMode = true;
    /** A motion recording ends this long after the last motion, on the session's clock. */
    int recordAfterMotionMs = 15000;
    /** Seconds of picture before the motion that a motion recording begins with; 0 for none. */
    int preMotionSeconds = 0;
    /**
     * Most memory the frames kept from before a motion may take; beyond it the
     * oldest are dropped, so a large picture gets a shorter pre-roll. 256 MiB
     * are about 11 s of 640x480 frames at 25 fps (921,600 bytes each), or 3.8 s
     * of 1280x720.
     */
    qint64 preMotionMaxBytes = 256LL * 1024 * 1024;
    /**
     * Where the detector does not look: 8-bit grey, 0 where motion is ignored,
     * as a MotionMaskReader reads it; null to look everywhere.
     */
    QImage motionMask;
    /** The file motionMask was read from, for messages; empty for none. */
    QString motionMaskPath;
    /** Folder for pictures and recordings. */
    QString savePath;

    // For the view that runs the session, which does what follows with each saved file.

    /** Command run with the path of each saved file as its last argument; empty for none. */
    QString onEventCommand;
    /** Seconds the event command may run before it is stopped. */
    int onEventTimeout = 60;
    /** Limit of the program's own files in savePath, in MiB; 0 for none. */
    int maxFolderMb = 0;
};

/**
 * Reads the motion mask file @p path into @p mask; false with a sentence naming
 * the file in @p error when it cannot be used. The engine's loadMotionMask()
 * is the one to pass: pictures are decoded where OpenCV is.
 */
using MotionMaskReader = bool (*)(const QString& path, QImage* mask, QString* error);

/**
 * The configuration of a window run, from the settings store. A device number
 * whose node is missing falls back to device 0, as the camera chooser can
 * store a device that has since been unplugged.
 *
 * The stored motion mask is read here with @p readMask, before any run; with
 * no reader (the command line names another mask) it is not read at all. When
 * it cannot be used the configuration has no mask and @p problem (if given)
 * says why, naming the file; otherwise @p problem is emptied. A run should not
 * start with detection on and such a problem: it would watch what the user masked.
 */
CaptureConfig captureConfigFromSettings(
    Settings& settings, MotionMaskReader readMask, QString* problem = nullptr);

/** The format a "video_format" value names: "mp4", otherwise AVI. */
CaptureConfig::VideoFormat videoFormatFromName(const QString& name);
