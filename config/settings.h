#pragma once

/**
 * @file
 * The program's persistent user choices.
 */

#include "settingkey.h"

#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <mutex>

class QSettings;
class DesktopIntegration;
class VideoDeviceSystem;

/**
 * The single point through which the program reads and writes its settings.
 *
 * Getters read the store each time and check what they find against the key's
 * entry in settingKeys(): a missing key gives its default, a value of the wrong
 * type or out of range gives the default and one warning per key and process,
 * naming the key and the settings file. Setters store values unchanged and do
 * not flush. The autostart switch lives in the desktop integration, not in the
 * store. The device system and the desktop integration are seams: the real ones
 * are used unless the composition root (or a test) hands over others, which
 * must outlive their use.
 */
class Settings
{
public:
    virtual ~Settings();

    /** The one instance; created, with the store opened, on first use. */
    static Settings* instance();

    /**
     * The files the store reads on opening that exist but are not regular
     * files (nor links to one): a named pipe or a device would hold the
     * program in its read for ever. Call before instance(), after the
     * organization and application names are set; empty when all are fine.
     */
    static QStringList unreadableFiles();

    void sync();

    bool isAutostartEnabled();
    void setAutostartEnabled(bool on);

    bool tray();
    void setTray(bool on);
    bool startMinimized();
    void setStartMinimized(bool on);
    QString savePath();
    void setSavePath(const QString& path);
    int deviceNumber();
    void setDeviceNumber(int number);
    bool flip();
    void setFlip(bool on);
    bool timestamp();
    void setTimestamp(bool on);
    int limitFps();
    void setLimitFps(int fps);
    /** The stored size, or the invalid size (-1 x -1) for "Camera Default". */
    QSize storedRecordedVideoSize();
    /** The stored size, or the current device's largest frame size when none is stored. */
    QSize recordedVideoSize();
    void setRecordedVideoSize(const QSize& size);
    bool zoomOriginal();
    void setZoomOriginal(bool on);
    bool motionDetection();
    void setMotionDetection(bool on);
    bool disableDisplay();
    void setDisableDisplay(bool on);
    int detectionThreshold();
    void setDetectionThreshold(int threshold);
    bool saveOnMotion();
    void setSaveOnMotion(bool on);
    bool showGlobalMarker();
    void setShowGlobalMarker(bool on);
    bool showComponentMarkers();
    void setShowComponentMarkers(bool on);
    bool imageCaptureMode();
    void setImageCaptureMode(bool on);
    int captureImageDelay();
    void setCaptureImageDelay(int seconds);
    /** Smallest share of the picture, in percent, that has to change to count as motion. */
    double minMotionAreaPercent();
    void setMinMotionAreaPercent(double percent);
    /** Seconds of the picture before a motion that a motion recording includes. */
    int preMotionSeconds();
    void setPreMotionSeconds(int seconds);
    /** Path of the motion mask picture; empty for none. */
    QString motionMask();
    void setMotionMask(const QString& path);
    /** The command run on a motion event; empty for none. */
    QString onEventCommand();
    void setOnEventCommand(const QString& command);
    /** Size limit of the save folder in megabytes; 0 for no limit. */
    int maxFolderMb();
    void setMaxFolderMb(int megabytes);

    /**
     * Lets each key warn again the next time a bad value is read, e.g. after
     * the file was edited.
     */
    void forgetReportedProblems();

    /** Device nodes and V4L2 access used by everything that probes devices. */
    const VideoDeviceSystem& deviceSystem() const;
    void setDeviceSystem(const VideoDeviceSystem* system);

    DesktopIntegration& desktopIntegration() const;
    void setDesktopIntegration(DesktopIntegration* integration);

private:
    Settings();

    /** The stored value of @p id converted to its type, or its default. */
    QVariant checkedValue(SettingId id);
    void store(SettingId id, const QVariant& value);
    void reportOnce(const SettingKey& key, const QString& problem, const QVariant& used);

    QSettings* settings;
    // Getters may also be called from the capture thread.
    std::mutex reportedMutex;
    QSet<QString> reportedKeys;
    const VideoDeviceSystem* devices;
    DesktopIntegration* desktop;
};
