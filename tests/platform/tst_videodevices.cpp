// SPDX-License-Identifier: GPL-2.0-or-later
#include "fakevideodevicesystem.h"
#include "videodevices.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>

using Fake = FakeVideoDeviceSystem;

// Lets Fake::Node and FrameFormat travel through QTest data columns and QFETCH.
Q_DECLARE_METATYPE(Fake::Node)
Q_DECLARE_METATYPE(FrameFormat)

namespace {

// The single node path that the enumeration, open-failure and largest tests add to the fake and
// query.
const QString kDevice = QStringLiteral("/dev/video0");

// Builds an expected entry field by field, so expected lists read as pixel format, width, height,
// rate.
FrameFormat entry(uint32_t pixelFormat, int width, int height, double fps)
{
    FrameFormat f;
    f.pixelFormat = pixelFormat;
    f.width = width;
    f.height = height;
    f.fps = fps;
    return f;
}

// Sizes stay in the order given, which is the order the fake reports them in.
Fake::Format format(uint32_t pixelFormat, const QList<Fake::Size>& sizes)
{
    Fake::Format f;
    f.pixelFormat = pixelFormat;
    f.sizes = sizes;
    return f;
}

// Only the formats are set; every other Node field keeps its default, which some rows change
// afterwards (isCaptureDevice, readOnly).
Fake::Node node(const QList<Fake::Format>& formats)
{
    Fake::Node n;
    n.formats = formats;
    return n;
}

// Starts from a discrete size with one 30 fps rate and only changes its type, so a stepwise or
// continuous range still carries a rate and the largest size as its dimensions.
Fake::Size ranged(uint32_t type, uint32_t maxWidth, uint32_t maxHeight)
{
    Fake::Size s = Fake::discrete(maxWidth, maxHeight, { 30 });
    s.type = type;
    return s;
}

QString describe(const FrameFormat& f)
{
    // The four bytes of the code in memory order form its four-letter name; with the V4L2 fourcc
    // layout on a little-endian machine V4L2_PIX_FMT_YUYV reads back as "YUYV".
    const QByteArray code(reinterpret_cast<const char*>(&f.pixelFormat), 4);
    // A zero pixel format prints as "none", so FrameFormat() reads "none -1x-1@0"; the rate uses
    // 17 significant digits so that rates differing only in their last bits still print
    // differently.
    return QStringLiteral("%1 %2x%3@%4")
        .arg(f.pixelFormat ? QString::fromLatin1(code) : QStringLiteral("none"))
        .arg(f.width)
        .arg(f.height)
        .arg(f.fps, 0, 'g', 17);
}

// Failures compared through these strings print readable lists; the tests then also compare the
// values themselves.
QStringList describe(const QList<FrameFormat>& list)
{
    QStringList out;
    for (const FrameFormat& f : list)
        out << describe(f);
    return out;
}

// Both ends are included: devicePaths(0, 100) gives 101 paths, /dev/video0 to /dev/video100, and
// from greater than to gives an empty list.
QStringList devicePaths(int from, int to)
{
    QStringList paths;
    for (int n = from; n <= to; ++n)
        paths << QStringLiteral("/dev/video") + QString::number(n);
    return paths;
}

} // namespace

// Each test runs against a fresh FakeVideoDeviceSystem, whose recorded calls (existsCalls,
// openCalls, openFlags, opens, closes, ioctls, badCloses) are checked as well as the results.
class TestVideoDevices : public QObject
{
    Q_OBJECT

private slots:
    void devicePath_data();
    void devicePath();
    void deviceNumber_data();
    void deviceNumber();
    void presence_data();
    void presence();
    void enumeration_data();
    void enumeration();
    void openFailureGivesNothing_data();
    void openFailureGivesNothing();
    void descriptorIsClosedOnEveryPath_data();
    void descriptorIsClosedOnEveryPath();
    void largest_data();
    void largest();
    void frameFormatEquality();
    void pixelFormatForRate_data();
    void pixelFormatForRate();
    void defaultFrameFormat_data();
    void defaultFrameFormat();
    void sizesWithRates();
};

void TestVideoDevices::devicePath_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("path");
    QTest::newRow("0") << 0 << "/dev/video0";
    QTest::newRow("3") << 3 << "/dev/video3";
    QTest::newRow("12, no leading zero") << 12 << "/dev/video12";
    // A negative number is not refused: it is appended as written, giving /dev/video-1.
    QTest::newRow("-1") << -1 << "/dev/video-1";
}

void TestVideoDevices::devicePath()
{
    QFETCH(int, number);
    QFETCH(QString, path);
    QCOMPARE(videoDevicePath(number), path);
    // States the rule for every row: the prefix followed by QString::number of the number.
    QCOMPARE(videoDevicePath(number), QStringLiteral("/dev/video") + QString::number(number));
}

void TestVideoDevices::deviceNumber_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("number"); // -1: no device number
    QTest::newRow("node 0") << "/dev/video0" << 0;
    QTest::newRow("whole number, not its last digit") << "/dev/video12" << 12;
    QTest::newRow("beyond the probed range") << "/dev/video100" << 100;
    QTest::newRow("no number") << "/dev/video" << -1;
    QTest::newRow("negative") << "/dev/video-1" << -1;
    QTest::newRow("trailing letters") << "/dev/video1x" << -1;
    QTest::newRow("other device") << "/dev/null" << -1;
    // Names without a leading slash are resolved inside the temporary folder made by the test
    // below.
    QTest::newRow("missing path") << "missing" << -1;
    QTest::newRow("regular file named like a node") << "video0" << -1;
    QTest::newRow("link to a missing node") << "link-to-video99" << -1;
    QTest::newRow("link to a regular file") << "link-to-file" << -1;
}

void TestVideoDevices::deviceNumber()
{
    QFETCH(QString, path);
    QFETCH(int, number);
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("video0")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The target /dev/video99 is expected not to exist, so the link dangles.
    QVERIFY(QFile::link(
        QStringLiteral("/dev/video99"), dir.filePath(QStringLiteral("link-to-video99"))));
    QVERIFY(QFile::link(file.fileName(), dir.filePath(QStringLiteral("link-to-file"))));
    // Relative rows name entries in the temporary folder: a regular file called video0 and both
    // links must give no number.
    if (!path.startsWith(QLatin1Char('/')))
        path = dir.filePath(path);

    const std::optional<int> found = videoDeviceNumber(path);
    // has_value must match exactly: a -1 row expects no value, any other row expects that number.
    QCOMPARE(found.has_value(), number >= 0);
    if (found)
        QCOMPARE(*found, number);
}

void TestVideoDevices::presence_data()
{
    QTest::addColumn<QStringList>("nodes");
    QTest::addColumn<int>("maxIndex");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QStringList>("tested");

    // With no node found every index from 0 to maxIndex is asked, 101 calls for maxIndex 100.
    QTest::newRow("no node") << QStringList() << 100 << false << devicePaths(0, 100);
    QTest::newRow("only node 100")
        << QStringList { "/dev/video100" } << 100 << true << devicePaths(0, 100);
    QTest::newRow("only node 101, beyond the range")
        << QStringList { "/dev/video101" } << 100 << false << devicePaths(0, 100);
    // Finding node 0 does not end the probe: all 101 paths are still asked.
    QTest::newRow("node 0 still tests every index")
        << QStringList { "/dev/video0" } << 100 << true << devicePaths(0, 100);
    QTest::newRow("max index 0") << QStringList { "/dev/video0" } << 0 << true << devicePaths(0, 0);
    // A negative maxIndex asks no path at all and finds nothing, even with node 0 present.
    QTest::newRow("max index -1 tests nothing")
        << QStringList { "/dev/video0" } << -1 << false << QStringList();
    // Only the exact names /dev/video0 to /dev/video100 are asked, so /dev/video, /dev/video00 and
    // /dev/media0 are never seen.
    QTest::newRow("other nodes do not count") << QStringList { "/dev/video", "/dev/video00",
        "/dev/media0" } << 100 << false << devicePaths(0, 100);
}

void TestVideoDevices::presence()
{
    QFETCH(QStringList, nodes);
    QFETCH(int, maxIndex);
    QFETCH(bool, present);
    QFETCH(QStringList, tested);

    Fake system;
    for (const QString& path : nodes)
        system.addNode(path);
    QCOMPARE(anyVideoDevicePresent(maxIndex, system), present);
    // existsCalls holds the paths in the order asked, so this fixes both which paths are probed
    // and their order.
    QCOMPARE(system.existsCalls, tested);
    // Presence is about the path only: nothing is opened.
    QCOMPARE(system.openCalls, QStringList());
}

void TestVideoDevices::enumeration_data()
{
    QTest::addColumn<Fake::Node>("device");
    QTest::addColumn<QList<FrameFormat>>("expected");

    const uint32_t yuyv = V4L2_PIX_FMT_YUYV;
    const uint32_t mjpg = V4L2_PIX_FMT_MJPEG;

    QTest::newRow("no formats") << node({}) << QList<FrameFormat>();

    QTest::newRow("one format, sizes and rates in driver order")
        << node({ format(
               yuyv, { Fake::discrete(640, 480, { 30, 15 }), Fake::discrete(320, 240, { 60 }) }) })
        << QList<FrameFormat> { entry(yuyv, 640, 480, 30), entry(yuyv, 640, 480, 15),
               entry(yuyv, 320, 240, 60) };

    // Entries keep the driver's order: format, then size within it, then rate within that; the
    // same size and rate in two formats stay two entries each.
    QTest::newRow("640x480 at 30 and 15 in two formats gives four entries")
        << node({ format(yuyv, { Fake::discrete(640, 480, { 30, 15 }) }),
               format(mjpg, { Fake::discrete(640, 480, { 30, 15 }) }) })
        << QList<FrameFormat> { entry(yuyv, 640, 480, 30), entry(yuyv, 640, 480, 15),
               entry(mjpg, 640, 480, 30), entry(mjpg, 640, 480, 15) };

    // Only discrete sizes add entries; a stepwise or continuous range adds none even though
    // ranged() gave it a rate.
    QTest::newRow("stepwise sizes give nothing")
        << node({ format(yuyv, { ranged(V4L2_FRMSIZE_TYPE_STEPWISE, 1920, 1080) }) })
        << QList<FrameFormat>();
    QTest::newRow("continuous sizes give nothing")
        << node({ format(yuyv, { ranged(V4L2_FRMSIZE_TYPE_CONTINUOUS, 1920, 1080) }) })
        << QList<FrameFormat>();
    QTest::newRow("a range is skipped, the discrete sizes after it still count")
        << node({ format(yuyv,
               { ranged(V4L2_FRMSIZE_TYPE_STEPWISE, 1920, 1080),
                   Fake::discrete(640, 480, { 25 }) }) })
        << QList<FrameFormat> { entry(yuyv, 640, 480, 25) };

    Fake::Size zeroOnly = Fake::discrete(640, 480, {});
    zeroOnly.intervals = { Fake::fraction(0, 30), Fake::fraction(0, 15) };
    // The rate is denominator over numerator (2/25 gives 12.5 below), so an interval with
    // numerator 0 has no rate and is dropped.
    QTest::newRow("intervals with numerator 0 contribute nothing")
        << node({ format(yuyv, { zeroOnly, Fake::discrete(320, 240, { 30 }) }) })
        << QList<FrameFormat> { entry(yuyv, 320, 240, 30) };

    Fake::Size zeroFirst = Fake::discrete(640, 480, {});
    zeroFirst.intervals = { Fake::fraction(0, 30), Fake::fraction(1, 15) };
    // Dropping goes on to the next interval instead of stopping: 0/30 is skipped and 1/15 still
    // gives 15 fps.
    QTest::newRow("an interval with numerator 0 does not end the rates") << node(
        { format(yuyv, { zeroFirst }) }) << QList<FrameFormat> { entry(yuyv, 640, 480, 15) };

    QTest::newRow("a size without intervals gives nothing")
        << node({ format(yuyv, { Fake::discrete(800, 600, {}), Fake::discrete(640, 480, { 5 }) }) })
        << QList<FrameFormat> { entry(yuyv, 640, 480, 5) };

    QTest::newRow("a format without sizes, the next format still counts")
        << node({ format(mjpg, {}), format(yuyv, { Fake::discrete(640, 480, { 30 }) }) })
        << QList<FrameFormat> { entry(yuyv, 640, 480, 30) };

    Fake::Size stepwiseRates = Fake::discrete(640, 480, {});
    stepwiseRates.intervals = { Fake::fraction(1, 30) };
    stepwiseRates.intervalType = V4L2_FRMIVAL_TYPE_STEPWISE;
    // For a stepwise interval reply only its first interval, the minimum, counts: 1/30 gives one
    // entry at 30 fps.
    QTest::newRow("a stepwise interval reply counts with its minimum interval") << node(
        { format(yuyv, { stepwiseRates }) }) << QList<FrameFormat> { entry(yuyv, 640, 480, 30) };

    Fake::Size fractional = Fake::discrete(1280, 720, {});
    // 4000000000/4294967295 lies near the 32-bit limit; its rate 4294967295/4000000000, about
    // 1.07, needs double division to come out as expected.
    fractional.intervals = { Fake::fraction(2, 25), Fake::fraction(1001, 30000),
        Fake::fraction(4000000000u, 4294967295u) };
    QTest::newRow("fractional rates in double precision")
        << node({ format(yuyv, { fractional }) })
        << QList<FrameFormat> { entry(yuyv, 1280, 720, 12.5),
               entry(yuyv, 1280, 720, 30000.0 / 1001.0),
               entry(yuyv, 1280, 720, 4294967295.0 / 4000000000.0) };

    Fake::Node notCapture = node({ format(yuyv, { Fake::discrete(640, 480, { 30 }) }) });
    notCapture.isCaptureDevice = false;
    // With isCaptureDevice false the listed formats give no entry at all.
    QTest::newRow("not a capture device") << notCapture << QList<FrameFormat>();
}

void TestVideoDevices::enumeration()
{
    QFETCH(Fake::Node, device);
    QFETCH(QList<FrameFormat>, expected);

    Fake system;
    system.addNode(kDevice, device);
    const QList<FrameFormat> formats = enumerateFrameFormats(kDevice, system);
    QCOMPARE(describe(formats), describe(expected));
    // The string comparison shows what differs; this one checks the exact values.
    QVERIFY(formats == expected);

    // Each enumeration opens the node exactly once, read-write, and closes it before returning.
    QCOMPARE(system.openCalls, QStringList { kDevice });
    QCOMPARE(system.openFlags, QList<int> { O_RDWR });
    QCOMPARE(system.closes, 1);
    QCOMPARE(system.openDescriptors(), 0);
}

void TestVideoDevices::openFailureGivesNothing_data()
{
    QTest::addColumn<bool>("nodeExists");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("missing node") << false << false;
    // A node that opens read-only only is treated like a missing node: no entries and no ioctl.
    QTest::newRow("node opens read-only only") << true << true;
}

void TestVideoDevices::openFailureGivesNothing()
{
    QFETCH(bool, nodeExists);
    QFETCH(bool, readOnly);

    Fake system;
    if (nodeExists) {
        Fake::Node device
            = node({ format(V4L2_PIX_FMT_YUYV, { Fake::discrete(640, 480, { 30 }) }) });
        device.readOnly = readOnly;
        system.addNode(kDevice, device);
    }
    QCOMPARE(enumerateFrameFormats(kDevice, system), QList<FrameFormat>());
    QCOMPARE(system.openCalls, QStringList { kDevice });
    // No ioctl follows a failed open, and no bad descriptor is closed.
    QCOMPARE(system.ioctls, 0);
    QCOMPARE(system.badCloses, 0);
    // largestFrameFormat of the same node falls back to the no-format value.
    QCOMPARE(largestFrameFormat(kDevice, system), FrameFormat());

    // The same node still counts as present.
    QCOMPARE(anyVideoDevicePresent(0, system), nodeExists);
}

void TestVideoDevices::descriptorIsClosedOnEveryPath_data()
{
    QTest::addColumn<Fake::Node>("device");
    const Fake::Size size = Fake::discrete(640, 480, { 30 });
    Fake::Node notCapture = node({ format(V4L2_PIX_FMT_YUYV, { size }) });
    notCapture.isCaptureDevice = false;
    Fake::Node readOnly = node({ format(V4L2_PIX_FMT_YUYV, { size }) });
    readOnly.readOnly = true;

    QTest::newRow("formats") << node({ format(V4L2_PIX_FMT_YUYV, { size }) });
    QTest::newRow("no formats") << node({});
    QTest::newRow("not a capture device") << notCapture;
    QTest::newRow("read-only node") << readOnly;
}

void TestVideoDevices::descriptorIsClosedOnEveryPath()
{
    QFETCH(Fake::Node, device);

    Fake system;
    system.addNode(kDevice, device);
    // Five rounds of both calls make two opens per round, ten in all, each matched by a close on
    // every kind of node.
    const int rounds = 5;
    for (int i = 0; i < rounds; ++i) {
        enumerateFrameFormats(kDevice, system);
        largestFrameFormat(kDevice, system);
    }
    QCOMPARE(system.openCalls.size(), 2 * rounds);
    QCOMPARE(system.closes, system.opens);
    QCOMPARE(system.openDescriptors(), 0);
    QCOMPARE(system.badCloses, 0);
}

void TestVideoDevices::largest_data()
{
    QTest::addColumn<Fake::Node>("device");
    QTest::addColumn<FrameFormat>("expected");

    const uint32_t yuyv = V4L2_PIX_FMT_YUYV;
    const uint32_t mjpg = V4L2_PIX_FMT_MJPEG;

    QTest::newRow("no formats gives the no-format value") << node({}) << FrameFormat();
    QTest::newRow("only ranges give the no-format value")
        << node({ format(yuyv, { ranged(V4L2_FRMSIZE_TYPE_STEPWISE, 1920, 1080) }) })
        << FrameFormat();
    QTest::newRow("largest size wherever it is listed") << node({ format(yuyv,
        { Fake::discrete(320, 240, { 30 }), Fake::discrete(1280, 720, { 10 }),
            Fake::discrete(640, 480, { 30 }) }) }) << entry(yuyv, 1280, 720, 10);
    // Equal areas keep the first entry met in driver order: YUYV 640x480 at its first rate 15, not
    // its later 30 nor the MJPEG one.
    QTest::newRow("same largest size in two formats keeps the first format and rate")
        << node({ format(yuyv, { Fake::discrete(640, 480, { 15, 30 }) }),
               format(
                   mjpg, { Fake::discrete(640, 480, { 30 }), Fake::discrete(320, 240, { 60 }) }) })
        << entry(yuyv, 640, 480, 15);
    // Size is width times height: 500x500 (250000) beats 1000x100 (100000) despite the smaller
    // width.
    QTest::newRow("area decides, not width") << node(
        { format(yuyv, { Fake::discrete(1000, 100, { 30 }), Fake::discrete(500, 500, { 30 }) }) })
                                             << entry(yuyv, 500, 500, 30);
    // 65536 x 65536 is 2^32, which does not fit a 32-bit product; it must still beat 100x100.
    QTest::newRow("area beyond 32 bits") << node(
        { format(yuyv, { Fake::discrete(100, 100, { 30 }), Fake::discrete(65536, 65536, { 1 }) }) })
                                         << entry(yuyv, 65536, 65536, 1);
    // A 0x0 size is never taken, so the result stays FrameFormat().
    QTest::newRow("an empty size is no format")
        << node({ format(yuyv, { Fake::discrete(0, 0, { 30 }) }) }) << FrameFormat();
}

void TestVideoDevices::largest()
{
    QFETCH(Fake::Node, device);
    QFETCH(FrameFormat, expected);

    Fake system;
    system.addNode(kDevice, device);
    const FrameFormat largest = largestFrameFormat(kDevice, system);
    QCOMPARE(describe(largest), describe(expected));
    QCOMPARE(largest, expected);
}

void TestVideoDevices::frameFormatEquality()
{
    const FrameFormat base = entry(V4L2_PIX_FMT_YUYV, 640, 480, 30);
    QVERIFY(base == entry(V4L2_PIX_FMT_YUYV, 640, 480, 30));
    QVERIFY(!(base == entry(V4L2_PIX_FMT_MJPEG, 640, 480, 30)));
    QVERIFY(!(base == entry(V4L2_PIX_FMT_YUYV, 480, 480, 30)));
    QVERIFY(!(base == entry(V4L2_PIX_FMT_YUYV, 640, 640, 30)));
    QVERIFY(!(base == entry(V4L2_PIX_FMT_YUYV, 640, 480, 15)));

    // The no-format value: pixel format 0, width and height -1, rate 0.
    const FrameFormat none;
    QCOMPARE(none.pixelFormat, 0u);
    QCOMPARE(none.width, -1);
    QCOMPARE(none.height, -1);
    QCOMPARE(none.fps, 0.0);
}

void TestVideoDevices::pixelFormatForRate_data()
{
    // Built from the four letters, these equal V4L2_PIX_FMT_YUYV and V4L2_PIX_FMT_MJPEG used
    // above.
    const uint32_t yuyv = v4l2_fourcc('Y', 'U', 'Y', 'V');
    const uint32_t mjpeg = v4l2_fourcc('M', 'J', 'P', 'G');
    // A typical USB camera: raw frames are fast only at the small size.
    const QList<FrameFormat> usb = { { yuyv, 640, 480, 30.0 }, { yuyv, 1920, 1080, 5.0 },
        { mjpeg, 640, 480, 30.0 }, { mjpeg, 1920, 1080, 30.0 } };
    QTest::addColumn<QList<FrameFormat>>("formats");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("fps");
    QTest::addColumn<uint32_t>("expected"); // 0: leave the choice to the capture library

    // The raw format reaches the rate at this size, so nothing is forced and the result is 0.
    QTest::newRow("raw reaches the rate") << usb << QSize(640, 480) << 30.0 << 0u;
    // YUYV gives only 5 fps at 1920x1080 and MJPEG gives 30, so for 25 fps MJPEG is chosen.
    QTest::newRow("raw too slow, MJPEG reaches it") << usb << QSize(1920, 1080) << 25.0 << mjpeg;
    QTest::newRow("raw reaches a low rate") << usb << QSize(1920, 1080) << 5.0 << 0u;
    // 29.97 counts as reaching 30, so raw is kept although MJPEG lists 60.
    QTest::newRow("29.97 counts as 30")
        << QList<FrameFormat> { { yuyv, 1280, 720, 30000.0 / 1001.0 }, { mjpeg, 1280, 720, 60.0 } }
        << QSize(1280, 720) << 30.0 << 0u;
    // Neither reaches 25, and MJPEG at 5 is slower than raw at 10, so nothing is forced.
    QTest::newRow("MJPEG slower than raw")
        << QList<FrameFormat> { { yuyv, 1280, 720, 10.0 }, { mjpeg, 1280, 720, 5.0 } }
        << QSize(1280, 720) << 25.0 << 0u;
    // Neither reaches 25, but MJPEG at 15 beats raw at 5, so MJPEG is chosen.
    QTest::newRow("MJPEG faster though short of the rate")
        << QList<FrameFormat> { { yuyv, 1280, 720, 5.0 }, { mjpeg, 1280, 720, 15.0 } }
        << QSize(1280, 720) << 25.0 << mjpeg;
    // No entry has 800x600, so there is nothing to compare and the result is 0.
    QTest::newRow("a size the camera does not list") << usb << QSize(800, 600) << 25.0 << 0u;
    QTest::newRow("no MJPEG at all (a virtual camera)")
        << QList<FrameFormat> { { yuyv, 3840, 2160, 2.0 } } << QSize(3840, 2160) << 25.0 << 0u;
}

void TestVideoDevices::pixelFormatForRate()
{
    QFETCH(QList<FrameFormat>, formats);
    QFETCH(QSize, size);
    QFETCH(double, fps);
    QFETCH(uint32_t, expected);

    // The leading :: calls the free function rather than this slot of the same name.
    const std::optional<uint32_t> chosen
        = ::pixelFormatForRate(formats, size.width(), size.height(), fps);
    // No value compares as 0, the value the expected column uses for leaving the choice alone.
    QCOMPARE(chosen.value_or(0u), expected);
}

void TestVideoDevices::defaultFrameFormat_data()
{
    const uint32_t yuyv = v4l2_fourcc('Y', 'U', 'Y', 'V');
    const uint32_t mjpeg = v4l2_fourcc('M', 'J', 'P', 'G');
    // The virtual camera's rates: each size lists its slower rates too.
    const QList<FrameFormat> vivid
        = { { yuyv, 320, 180, 60.0 }, { yuyv, 320, 180, 30.0 }, { yuyv, 640, 360, 40.0 },
              { yuyv, 640, 480, 25.0 }, { yuyv, 640, 480, 15.0 }, { yuyv, 1280, 720, 12.5 },
              { yuyv, 1920, 1080, 5.0 }, { yuyv, 3840, 2160, 2.0 }, { yuyv, 3840, 2160, 1.0 } };
    const QList<FrameFormat> usb = { { yuyv, 640, 480, 30.0 }, { yuyv, 1920, 1080, 5.0 },
        { mjpeg, 640, 480, 30.0 }, { mjpeg, 1920, 1080, 30.0 } };
    QTest::addColumn<QList<FrameFormat>>("formats");
    QTest::addColumn<double>("fps");
    QTest::addColumn<FrameFormat>("expected");

    // At 25 fps the sizes reaching it are 320x180, 640x360 and 640x480; the largest wins, and
    // 3840x2160 at 2 fps does not count.
    QTest::newRow("largest size reaching 25 fps, not the 2 fps one")
        << vivid << 25.0 << FrameFormat { yuyv, 640, 480, 25.0 };
    // At 30 fps 640x480 (25 at best) drops out, leaving 640x360 with its 40 fps entry.
    QTest::newRow("largest size reaching 30 fps")
        << vivid << 30.0 << FrameFormat { yuyv, 640, 360, 40.0 };
    QTest::newRow("a low rate allows a large size")
        << vivid << 5.0 << FrameFormat { yuyv, 1920, 1080, 5.0 };
    // All formats are pooled: MJPEG 1920x1080 at 30 wins over the YUYV 640x480 that also reaches
    // 25.
    QTest::newRow("reached in MJPEG only")
        << usb << 25.0 << FrameFormat { mjpeg, 1920, 1080, 30.0 };
    QTest::newRow("29.97 counts as 30")
        << QList<FrameFormat> { { yuyv, 640, 480, 30.0 }, { yuyv, 1280, 720, 30000.0 / 1001.0 } }
        << 30.0 << FrameFormat { yuyv, 1280, 720, 30000.0 / 1001.0 };
    // Nothing reaches 25; the fastest rate is 10, held by 640x480 and 1280x720, and the larger of
    // the two is chosen.
    QTest::newRow("none reaches the rate: the fastest, the largest of those")
        << QList<FrameFormat> { { yuyv, 320, 240, 5.0 }, { yuyv, 640, 480, 10.0 },
               { yuyv, 1280, 720, 10.0 }, { yuyv, 1920, 1080, 3.0 } }
        << 25.0 << FrameFormat { yuyv, 1280, 720, 10.0 };
    // An empty list gives the no-format value.
    QTest::newRow("nothing listed") << QList<FrameFormat>() << 25.0 << FrameFormat();
}

void TestVideoDevices::defaultFrameFormat()
{
    QFETCH(QList<FrameFormat>, formats);
    QFETCH(double, fps);
    QFETCH(FrameFormat, expected);

    const FrameFormat chosen = ::defaultFrameFormat(formats, fps);
    // describe prints the rate to 17 digits, so 30000/1001 must come back exactly as listed.
    QCOMPARE(describe(chosen), describe(expected));
}

void TestVideoDevices::sizesWithRates()
{
    const uint32_t yuyv = v4l2_fourcc('Y', 'U', 'Y', 'V');
    const uint32_t mjpeg = v4l2_fourcc('M', 'J', 'P', 'G');
    // Five entries, three sizes: 640x480 at 30 and 15 merge into 30, and 1920x1080 takes MJPEG's
    // 30 over YUYV's 5.
    const QList<FrameSizeRate> sizes
        = frameSizesWithRates({ { yuyv, 640, 480, 30.0 }, { yuyv, 1920, 1080, 5.0 },
            { yuyv, 640, 480, 15.0 }, { mjpeg, 1920, 1080, 30.0 }, { mjpeg, 320, 240, 30.0 } });
    QStringList described;
    for (const FrameSizeRate& size : sizes)
        described << QStringLiteral("%1x%2@%3").arg(size.width).arg(size.height).arg(size.fps);
    // Each size once, with the best rate of any format, largest first.
    QCOMPARE(described, QStringList({ "1920x1080@30", "640x480@30", "320x240@30" }));
}

QTEST_GUILESS_MAIN(TestVideoDevices)
#include "tst_videodevices.moc"
