// SPDX-License-Identifier: GPL-2.0-or-later
#include "videodevices.h"

#include <QtTest>

#include <QDir>
#include <QSet>

#include <linux/videodev2.h>

// Runs against vivid's webcam input as /dev/video0. vivid offers every one of
// its pixel formats (YUYV first, no compressed ones) in the same six discrete
// sizes, each with its own discrete frame intervals.

namespace {

// Every test here reads this one node and expects vivid's webcam input behind it.
const QString kCamera = QStringLiteral("/dev/video0");

// Each entry in /proc/self/fd is one descriptor this process holds. QDir::System is needed because
// those entries are symlinks, and some of them (sockets, pipes) point at targets that do not
// exist. The directory read itself opens a descriptor only while listing, so before-and-after
// counts stay comparable.
int openDescriptorCount()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::NoDotAndDotDot | QDir::System)
        .size();
}

} // namespace

class TestVideoDevicesOnDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void enumeratesWhatTheDriverOffers();
    void largestIsTheFirstFormatsLargestSize();
    void presence();
    void missingDeviceGivesNothing();
    void repeatedProbingLeavesNoDescriptorOpen();
};

// Stops the whole run early if the node is absent, so later failures are not mistaken for
// enumeration bugs.
void TestVideoDevicesOnDevice::initTestCase()
{
    QVERIFY2(QFile::exists(kCamera), "needs vivid as /dev/video0 (see tools/v4l2vm)");
}

// Checks enumeration against vivid's known offer: the 640x480 YUYV default at 25 fps is present,
// YUYV comes first, and every size is one of the six. Each rate is positive, and each pixel format
// lists all six sizes.
void TestVideoDevicesOnDevice::enumeratesWhatTheDriverOffers()
{
    const QList<FrameFormat> formats = enumerateFrameFormats(kCamera);
    QVERIFY(!formats.isEmpty());

    FrameFormat vividDefault;
    vividDefault.pixelFormat = V4L2_PIX_FMT_YUYV;
    vividDefault.width = 640;
    vividDefault.height = 480;
    vividDefault.fps = 25.0;
    // contains() compares every field, so the rate must be exactly 25.0, not just close.
    QVERIFY(formats.contains(vividDefault));
    QCOMPARE(formats.first().pixelFormat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));

    const QSet<QPair<int, int>> vividSizes { { 320, 180 }, { 640, 360 }, { 640, 480 },
        { 1280, 720 }, { 1920, 1080 }, { 3840, 2160 } };
    // Grouping by pixel format makes the test require each format to offer all six sizes, not
    // merely that their union is six.
    QHash<uint32_t, QSet<QPair<int, int>>> sizesByFormat;
    for (const FrameFormat& f : formats) {
        const QPair<int, int> size(f.width, f.height);
        QVERIFY2(vividSizes.contains(size),
            qPrintable(QStringLiteral("%1x%2").arg(f.width).arg(f.height)));
        QVERIFY2(f.fps > 0.0, qPrintable(QString::number(f.fps)));
        sizesByFormat[f.pixelFormat].insert(size);
    }
    // With a single format, the per-format check below would prove little about formats after the
    // first.
    QVERIFY(sizesByFormat.size() > 1);
    for (auto it = sizesByFormat.cbegin(); it != sizesByFormat.cend(); ++it)
        QCOMPARE(it.value(), vividSizes);

    // Each size is listed once per frame interval: vivid offers several rates for 640x480.
    int yuyv640x480 = 0;
    for (const FrameFormat& f : formats) {
        if (f.pixelFormat == V4L2_PIX_FMT_YUYV && f.width == 640 && f.height == 480)
            ++yuyv640x480;
    }
    QVERIFY(yuyv640x480 > 1);
}

// For ties on size, the first enumerated entry wins. The loop finds the first 3840x2160 entry and
// demands an exact match, which pins down the rate too.
void TestVideoDevicesOnDevice::largestIsTheFirstFormatsLargestSize()
{
    const FrameFormat largest = largestFrameFormat(kCamera);
    QCOMPARE(largest.width, 3840);
    QCOMPARE(largest.height, 2160);
    // Every format offers this size; the first format's first rate wins.
    QCOMPARE(largest.pixelFormat, static_cast<uint32_t>(V4L2_PIX_FMT_YUYV));
    const QList<FrameFormat> formats = enumerateFrameFormats(kCamera);
    for (const FrameFormat& f : formats) {
        if (f.width == 3840 && f.height == 2160) {
            QCOMPARE(largest, f);
            break;
        }
    }
}

// Counts 100 and 0 both report a device here, while -1 reports none.
void TestVideoDevicesOnDevice::presence()
{
    QVERIFY(anyVideoDevicePresent(100));
    QVERIFY(anyVideoDevicePresent(0));
    QVERIFY(!anyVideoDevicePresent(-1));
}

// A node that cannot be opened yields an empty list and a default-constructed FrameFormat rather
// than an error.
void TestVideoDevicesOnDevice::missingDeviceGivesNothing()
{
    const QString missing = QStringLiteral("/dev/video9");
    // Guards the precondition; on a machine with a ninth video node, the checks below would be
    // meaningless.
    QVERIFY(!QFile::exists(missing));
    QCOMPARE(enumerateFrameFormats(missing), QList<FrameFormat>());
    QCOMPARE(largestFrameFormat(missing), FrameFormat());
}

// Runs both the success path and the failing-open path three times, so a descriptor leaked per
// call shows up as a count difference.
void TestVideoDevicesOnDevice::repeatedProbingLeavesNoDescriptorOpen()
{
    const int before = openDescriptorCount();
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!enumerateFrameFormats(kCamera).isEmpty());
        // The result is ignored; only the descriptor count matters for this path.
        enumerateFrameFormats(QStringLiteral("/dev/video9"));
    }
    QCOMPARE(openDescriptorCount(), before);
}

QTEST_GUILESS_MAIN(TestVideoDevicesOnDevice)
#include "tst_videodevices_device.moc"
