#pragma once

#include "desktopintegration.h"
#include "videodevices.h"

#include <QSet>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

class QWidget;

/** A device folder holding exactly the given nodes; no node can be opened. */
class FakeVideoDevices : public VideoDeviceSystem
{
public:
    bool exists(const QString& path) const override { return paths.contains(path); }
    int open(const char*, int) const override { return -1; }
    int ioctl(int, unsigned long, void*) const override { return -1; }
    int close(int) const override { return -1; }

    /** Adds /dev/video<N> for each number. */
    void addDevices(const QList<int>& numbers);

    QSet<QString> paths;
};

/** An autostart switch that remembers its state and every request. */
class FakeDesktopIntegration : public DesktopIntegration
{
public:
    bool isAutostartEnabled() const override { return enabled; }
    void setAutostartEnabled(bool on) override
    {
        enabled = on;
        requests.append(on);
    }

    bool enabled = false;
    QList<bool> requests;
};

/**
 * A temporary settings store plus the fake device folder and autostart switch,
 * installed on the settings object for one test at a time.
 */
class DialogTestEnvironment
{
public:
    /** Points the default store into a temporary folder; call before anything opens it. */
    void initTestCase();
    /** Empties the store and installs fresh fakes. */
    void init();
    /** Puts the previous device system and desktop integration back. */
    void cleanup();

    FakeVideoDevices devices;
    FakeDesktopIntegration desktop;

private:
    QTemporaryDir storeDir;
    const VideoDeviceSystem* previousDevices = nullptr;
    DesktopIntegration* previousDesktop = nullptr;
};

/**
 * Answers the next modal widget that @p answer accepts (it returns true once it
 * has dealt with the widget). Polls from the event loop, so it also works while
 * the code under test is blocked in a nested exec(). If nothing is answered
 * within a few seconds, rejects whatever modal dialog is open so that the test
 * fails instead of hanging.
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

/** The keys in the store, sorted. */
QStringList storedKeys();

/**
 * Shows @p dialog, focuses @p start and presses Tab @p steps times; returns the
 * widget focused after each press. A focused widget inside one of @p compounds
 * (such as a button box) is reported as that compound.
 */
QList<QWidget*> tabSequence(
    QWidget& dialog, QWidget* start, int steps, const QList<QWidget*>& compounds = {});
