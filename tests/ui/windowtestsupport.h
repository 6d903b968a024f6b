#pragma once

#include "desktopintegration.h"
#include "framesource.h"
#include "systemtrayprobe.h"
#include "videodevices.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class QWidget;

/** A machine without any video device node. */
class NoVideoDevices : public VideoDeviceSystem
{
public:
    bool exists(const QString&) const override { return false; }
    int open(const char*, int) const override { return -1; }
    int ioctl(int, unsigned long, void*) const override { return -1; }
    int close(int) const override { return -1; }
};

/** An autostart switch held in memory. */
class FakeDesktopIntegration : public DesktopIntegration
{
public:
    bool isAutostartEnabled() const override { return enabled; }
    void setAutostartEnabled(bool on) override { enabled = on; }

    bool enabled = false;
};

/** A desktop with or without a system tray. */
class FakeTrayProbe : public SystemTrayProbe
{
public:
    bool isAvailable() const override { return available; }

    bool available = false;
};

/**
 * What the test tells the sources a window makes, and what they report back.
 * Shared between the test and the worker's thread.
 */
struct SourceControl
{
    std::atomic<bool> openFails { false };
    std::atomic<int> readFailsFrom { -1 };
    std::atomic<int> readDelayMs { 0 };
    std::atomic<int> lastDeviceNumber { -1 };
    std::atomic<int> sourcesMade { 0 };
    std::atomic<bool> inRead { false };
    std::atomic<bool> released { false };
};

/**
 * A factory of picture sequences playing @p frames, steered by @p control.
 * Each read can be slowed down to stand for a camera that blocks.
 */
FrameSourceFactory sequenceFactory(QList<QImage> frames, std::shared_ptr<SourceControl> control);

/** A 320x240 picture of one colour. */
QImage solidFrame(const QColor& colour, const QSize& size = QSize(320, 240));

/**
 * Answers the next modal widget that @p answer accepts (it returns true once
 * it has dealt with the widget). Polls from the event loop, so it also works
 * inside a nested exec(). If nothing was answered after a few seconds, it
 * rejects whatever modal widget is open, so a test fails instead of hanging.
 */
class ModalAnswerer
{
public:
    explicit ModalAnswerer(std::function<bool(QWidget*)> answer);
    bool answered() const { return done; }

private:
    QTimer timer;
    int ticks = 0;
    bool done = false;
};
