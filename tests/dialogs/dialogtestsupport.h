// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "fakedesktop.h"
#include "modalanswerer.h"

#include <QSet>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <functional>

class QWidget;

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

    /**
     * Expects the store's one warning about a refused value of @p key; @p problem
     * is what follows the file name, e.g. `"abc" is not a whole number; using 1.`
     */
    void expectSettingWarning(const QString& key, const QString& problem);

    FakeVideoDevices devices;
    FakeDesktopIntegration desktop;

private:
    QTemporaryDir storeDir;
    const VideoDeviceSystem* previousDevices = nullptr;
    DesktopIntegration* previousDesktop = nullptr;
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
