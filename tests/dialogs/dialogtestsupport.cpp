#include "dialogtestsupport.h"

#include "settings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QSettings>
#include <QtTest>

void FakeVideoDevices::addDevices(const QList<int>& numbers)
{
    for (int number : numbers)
        paths.insert(videoDevicePath(number));
}

void DialogTestEnvironment::initTestCase()
{
    QVERIFY(storeDir.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("zav"));
    QCoreApplication::setApplicationName(QStringLiteral("zav-videocamera"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeDir.path());
}

void DialogTestEnvironment::init()
{
    QSettings().clear();
    devices.paths.clear();
    desktop.enabled = false;
    desktop.requests.clear();

    Settings* settings = Settings::instance();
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

ModalAnswerer::ModalAnswerer(std::function<bool(QWidget*)> answer)
{
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && answer(modal)) {
            done = true;
            timer.stop();
            return;
        }
        if (++ticks > 500) {
            timer.stop();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        }
    });
    timer.start();
}

QStringList storedKeys()
{
    QStringList keys = QSettings().allKeys();
    keys.sort();
    return keys;
}

QList<QWidget*> tabSequence(
    QWidget& dialog, QWidget* start, int steps, const QList<QWidget*>& compounds)
{
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    if (!QTest::qWaitForWindowActive(&dialog))
        return {};
    start->setFocus(Qt::TabFocusReason);

    QList<QWidget*> sequence;
    for (int i = 0; i < steps; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        for (QWidget* compound : compounds) {
            if (focused && compound->isAncestorOf(focused))
                focused = compound;
        }
        sequence << focused;
    }
    return sequence;
}
