// SPDX-License-Identifier: GPL-2.0-or-later
#include "camerareturnwatcher.h"
#include "fakevideodevicesystem.h"

#include <QSignalSpy>
#include <QtTest>

using Fake = FakeVideoDeviceSystem;

class TestCameraReturnWatcher : public QObject
{
    Q_OBJECT

private slots:
    void watcherOfTheFake();
    void returnOfTheSameCamera();
    void returnOfACameraNeverNamed();
};

void TestCameraReturnWatcher::watcherOfTheFake()
{
    // The fake's watchers are how the tests of the window and the dialogs unplug cameras.
    Fake system;
    auto first = system.watchNodes();
    auto second = system.watchNodes();
    QSignalSpy firstSpy(first.get(), &DeviceNodeWatcher::nodesChanged);
    // A watcher that is gone is not told.
    second.reset();
    system.announceNodesChanged();
    QCOMPARE(firstSpy.size(), 1);
}

void TestCameraReturnWatcher::returnOfTheSameCamera()
{
    Fake system;
    CameraReturnWatcher watcher(system);
    QSignalSpy back(&watcher, &CameraReturnWatcher::cameraBack);
    watcher.waitFor({ QStringLiteral("Fake Camera"), QStringLiteral("usb-fake-1") }, 0);
    QVERIFY(watcher.isWaiting());
    QCOMPARE(back.size(), 0);

    // Another camera, and the same model in another socket, are not it.
    Fake::Node other = Fake::webcam();
    other.busInfo = "usb-fake-2";
    system.addNode(QStringLiteral("/dev/video0"), other);
    system.announceNodesChanged();
    QCOMPARE(back.size(), 0);

    // Back on another number; told once.
    system.addNode(QStringLiteral("/dev/video1"), Fake::webcam());
    system.announceNodesChanged();
    QCOMPARE(back.size(), 1);
    QCOMPARE(back.first().first().toInt(), 1);
    QVERIFY(!watcher.isWaiting());
    system.announceNodesChanged();
    QCOMPARE(back.size(), 1);
    QCOMPARE(system.openDescriptors(), 0);

    // Already there when the wait begins: told at once.
    watcher.waitFor({ QStringLiteral("Fake Camera"), QStringLiteral("usb-fake-1") }, 1);
    QCOMPARE(back.size(), 2);

    // Not looked for at once: only when the nodes change.
    watcher.waitFor({ QStringLiteral("Fake Camera"), QStringLiteral("usb-fake-1") }, 1, false);
    QTest::qWait(0);
    QCOMPARE(back.size(), 2);
    system.announceNodesChanged();
    QCOMPARE(back.size(), 3);
}

void TestCameraReturnWatcher::returnOfACameraNeverNamed()
{
    Fake system;
    CameraReturnWatcher watcher(system);
    QSignalSpy back(&watcher, &CameraReturnWatcher::cameraBack);
    watcher.waitFor({}, 3);
    Fake::Node busy = Fake::webcam();
    busy.busy = true;
    system.addNode(QStringLiteral("/dev/video3"), busy);
    system.announceNodesChanged();
    QCOMPARE(back.size(), 0);
    system.nodes[QStringLiteral("/dev/video3")].busy = false;
    system.announceNodesChanged();
    QCOMPARE(back.size(), 1);
    QCOMPARE(back.first().first().toInt(), 3);

    watcher.waitFor({}, 5);
    watcher.stop();
    system.addNode(QStringLiteral("/dev/video5"), Fake::webcam());
    system.announceNodesChanged();
    QTest::qWait(0);
    QCOMPARE(back.size(), 1);
}

QTEST_GUILESS_MAIN(TestCameraReturnWatcher)
#include "tst_camerareturnwatcher.moc"
