// SPDX-License-Identifier: GPL-2.0-or-later
#include "dialogtestsupport.h"

#include "settings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QSettings>
#include <QtTest>

// The organization and application names choose the store's file, and setPath redirects where that
// file lives. QSettings objects created afterwards use the temporary folder, which is why this
// must run before anything opens the store.
void DialogTestEnvironment::initTestCase()
{
    QVERIFY(storeDir.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("zav"));
    QCoreApplication::setApplicationName(QStringLiteral("zav-videocamera"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeDir.path());
}

void DialogTestEnvironment::init()
{
    // A default-constructed QSettings opens the store named in initTestCase, so each test starts
    // with an empty store.
    QSettings().clear();
    devices.paths.clear();
    desktop.enabled = false;
    desktop.requests.clear();

    Settings* settings = Settings::instance();
    // Each test sees the warnings its own stored values cause.
    settings->forgetReportedProblems();
    // The current implementations are saved before the fakes replace them, so cleanup can put them
    // back. init and cleanup must therefore run in pairs.
    previousDevices = &settings->deviceSystem();
    previousDesktop = &settings->desktopIntegration();
    settings->setDeviceSystem(&devices);
    settings->setDesktopIntegration(&desktop);
}

void DialogTestEnvironment::cleanup()
{
    Settings::instance()->setDeviceSystem(previousDevices);
    Settings::instance()->setDesktopIntegration(previousDesktop);
}

void DialogTestEnvironment::expectSettingWarning(const QString& key, const QString& problem)
{
    // ignoreMessage only swallows an exact match, so the text must be built exactly as the store
    // warns, including the file name of the redirected store.
    const QString message
        = QStringLiteral("Setting \"%1\" in %2: %3").arg(key, QSettings().fileName(), problem);
    QTest::ignoreMessage(QtWarningMsg, qPrintable(message));
}

QStringList storedKeys()
{
    // Sorted so a test can compare against a fixed list regardless of the order QSettings returns
    // keys in.
    QStringList keys = QSettings().allKeys();
    keys.sort();
    return keys;
}

QList<QWidget*> tabSequence(
    QWidget& dialog, QWidget* start, int steps, const QList<QWidget*>& compounds)
{
    // Key clicks only move focus in an active window. If activation fails, the empty list returned
    // will not match any expected sequence.
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    if (!QTest::qWaitForWindowActive(&dialog))
        return {};
    start->setFocus(Qt::TabFocusReason);

    QList<QWidget*> sequence;
    for (int i = 0; i < steps; ++i) {
        // The Tab goes to whichever widget holds focus now, so each press continues from where the
        // last one left focus.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        // E.g. focus on the Ok button inside a button box passed in compounds is recorded as the
        // box itself, so an expected list need not name the box's buttons. A null focus is
        // recorded as null.
        for (QWidget* compound : compounds) {
            if (focused && compound->isAncestorOf(focused))
                focused = compound;
        }
        sequence << focused;
    }
    return sequence;
}
