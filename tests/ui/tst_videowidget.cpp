// SPDX-License-Identifier: GPL-2.0-or-later
#include "videowidget.h"

#include <QEvent>
#include <QImage>
#include <QtTest>

namespace {

// Counts the Paint events that reach the widget it is installed on, so a test can tell whether a
// step caused one repaint, none, or more. It is installed only after the shown widget has settled,
// so its count covers just the steps that follow.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    // Every event goes on to the base class, which filters nothing, so the widget still paints;
    // the counter only looks.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// An exact match with opaque black: a grey or blended pixel, such as one on an antialiased edge,
// counts as not black.
bool isBlack(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y) == QColor(Qt::black);
}

// One flat colour in a format without alpha, so the pixels a test reads back from the widget can
// be compared with that colour exactly.
QImage solidFrame(const QSize& size, const QColor& colour)
{
    QImage frame(size, QImage::Format_RGB888);
    frame.fill(colour);
    return frame;
}

/** Pixels of @p image within @p area that are nearly white, as text over the picture is. */
int whitePixels(const QImage& image, const QRect& area)
{
    // QRect's right() and bottom() are the last pixels inside it, so the loops include them: the
    // rectangle (40, 100, 240, 40) is read as x 40 to 279 and y 100 to 139, 9600 pixels.
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Nearly white means each channel above 200 of 255, so dark backgrounds never count,
            // while slightly blended letter pixels still do.
            count += c.red() > 200 && c.green() > 200 && c.blue() > 200 ? 1 : 0;
        }
    }
    return count;
}

} // namespace

// Each test builds its own VideoWidget. Most only resize it and read it back with grab(), which
// renders without showing it; the two repaint tests show it and wait for exposure, since a hidden
// widget gets no Paint events to count.
class TestVideoWidget : public QObject
{
    Q_OBJECT
private slots:
    void placeholder_data();
    void placeholder();
    void noPlaceholderWithoutFrameSize();
    void framePlacement_data();
    void framePlacement();
    void minimumSizeFollowsMode();
    void setFitBestRepaintsOnlyOnChange();
    void framesBetweenPaintsFoldIntoOne();
    void dimmedPictureIsGrey();
    void messageStandsInTheMiddle_data();
    void messageStandsInTheMiddle();
};

// The frame size is always 640x480 here. In fit best it is scaled to the widget keeping 4:3 and
// centred; in original size it stays 640x480 and is centred, even when that puts its corner
// outside the widget.
void TestVideoWidget::placeholder_data()
{
    QTest::addColumn<QSize>("widgetSize");
    QTest::addColumn<bool>("fitBest");
    // The black area the widget shows, clipped to the widget.
    QTest::addColumn<QRect>("expected");

    QTest::newRow("fit best, same aspect ratio")
        << QSize(320, 240) << true << QRect(0, 0, 320, 240);
    // In a 640x240 widget the frame scales to height 240, so 320x240, centred at x = (640 - 320) /
    // 2 = 160.
    QTest::newRow("fit best, wider widget") << QSize(640, 240) << true << QRect(160, 0, 320, 240);
    // A 320x480 widget gives width 320, so 320x240 at y = (480 - 240) / 2 = 120.
    QTest::newRow("fit best, taller widget") << QSize(320, 480) << true << QRect(0, 120, 320, 240);
    // Centred at (-160, -120): the frame covers the whole widget.
    QTest::newRow("original size, frame larger than widget")
        << QSize(320, 240) << false << QRect(0, 0, 320, 240);
    // Unscaled and centred: x = (800 - 640) / 2 = 80 and y = (600 - 480) / 2 = 60, leaving a
    // border on every side for the outside checks.
    QTest::newRow("original size, frame smaller than widget")
        << QSize(800, 600) << false << QRect(80, 60, 640, 480);
}

// The widget gets a frame size but no picture, so the only black it draws is the placeholder for
// where a frame would go.
void TestVideoWidget::placeholder()
{
    QFETCH(QSize, widgetSize);
    QFETCH(bool, fitBest);
    QFETCH(QRect, expected);

    VideoWidget widget;
    widget.setFrameSize(QSize(640, 480));
    widget.setFitBest(fitBest);
    widget.resize(widgetSize);
    const QImage shot = widget.grab().toImage();
    QCOMPARE(shot.size(), widgetSize);

    // The outline of a rectangle drawn with the default pen reaches one pixel
    // past its right and bottom edges, so the test looks inside and two
    // pixels outside.
    QVERIFY(isBlack(shot, expected.left(), expected.top()));
    QVERIFY(isBlack(shot, expected.right() - 1, expected.bottom() - 1));
    QVERIFY(isBlack(shot, expected.center().x(), expected.center().y()));
    // Outside checks are made only where the area leaves room inside the widget; an area touching
    // an edge has nothing beyond it to read. In the wider-widget row left is 160, so x = 158 is
    // read.
    if (expected.left() >= 2)
        QVERIFY(!isBlack(shot, expected.left() - 2, expected.center().y()));
    if (expected.top() >= 2)
        QVERIFY(!isBlack(shot, expected.center().x(), expected.top() - 2));
    // right() is left + width - 1: in the 800x600 row that is 719, so x = 721 is read, inside the
    // 800-pixel widget.
    if (expected.right() + 2 < widgetSize.width())
        QVERIFY(!isBlack(shot, expected.right() + 2, expected.center().y()));
    if (expected.bottom() + 2 < widgetSize.height())
        QVERIFY(!isBlack(shot, expected.center().x(), expected.bottom() + 2));
}

// Without a frame size neither the corner nor the centre is black, in original size or in fit
// best.
void TestVideoWidget::noPlaceholderWithoutFrameSize()
{
    VideoWidget widget;
    widget.resize(320, 240);
    const QImage shot = widget.grab().toImage();
    QVERIFY(!isBlack(shot, 0, 0));
    QVERIFY(!isBlack(shot, 160, 120));

    widget.setFitBest(true);
    QVERIFY(!isBlack(widget.grab().toImage(), 160, 120));
}

// The frame is 200x100 and the widget 400x400. Unscaled and centred it lands at x = (400 - 200) /
// 2 = 100, y = (400 - 100) / 2 = 150. Fit best doubles it to 400x200, the width limiting, at y =
// (400 - 200) / 2 = 100.
void TestVideoWidget::framePlacement_data()
{
    QTest::addColumn<bool>("fitBest");
    QTest::addColumn<QRect>("expected");

    // A 200x100 frame on a 400x400 widget.
    QTest::newRow("original size is centred, unscaled") << false << QRect(100, 150, 200, 100);
    QTest::newRow("fit best scales with aspect ratio") << true << QRect(0, 100, 400, 200);
}

void TestVideoWidget::framePlacement()
{
    QFETCH(bool, fitBest);
    QFETCH(QRect, expected);

    // Mode first, picture next, size last: the placement must follow the size at paint time, not
    // the size the widget had when the frame arrived.
    VideoWidget widget;
    widget.setFitBest(fitBest);
    widget.setImage(solidFrame(QSize(200, 100), Qt::red));
    widget.resize(400, 400);
    const QImage shot = widget.grab().toImage();

    const QColor red(Qt::red);
    QCOMPARE(shot.pixelColor(expected.topLeft()), red);
    QCOMPARE(shot.pixelColor(expected.bottomRight()), red);
    // In fit best the frame starts at x = 0, so x is clamped to 0; the pixel read is then (0, 99),
    // just above the frame.
    QVERIFY(shot.pixelColor(expected.left() - 1 < 0 ? 0 : expected.left() - 1, expected.top() - 1)
        != red);
    QVERIFY(shot.pixelColor(expected.center().x(), expected.bottom() + 1) != red);
    // In fit best the frame's right edge is x = 399, the widget's last column, so there is nothing
    // to its right to check.
    if (expected.right() + 1 < 400)
        QVERIFY(shot.pixelColor(expected.right() + 1, expected.center().y()) != red);
}

// The minimum is 160x120 in fit best and, in original size, the size of the last picture given; a
// frame size alone sets nothing.
void TestVideoWidget::minimumSizeFollowsMode()
{
    VideoWidget widget;
    widget.setMinimumSize(320, 240);

    // Original size with no frame yet: what the form set stays.
    widget.setFrameSize(QSize(640, 480));
    QCOMPARE(widget.minimumSize(), QSize(320, 240));

    widget.setFitBest(true);
    // Switching to fit best replaces the form's 320x240 with 160x120.
    QCOMPARE(widget.minimumSize(), QSize(160, 120));

    // Back to original size with no frame: the fit-best minimum stays.
    widget.setFitBest(false);
    QCOMPARE(widget.minimumSize(), QSize(160, 120));

    // Every frame in original size sets the minimum to its size.
    widget.setImage(solidFrame(QSize(640, 480), Qt::green));
    // Each frame in original size sets the minimum, smaller ones too: 640x480, then 352x288.
    QCOMPARE(widget.minimumSize(), QSize(640, 480));
    widget.setImage(solidFrame(QSize(352, 288), Qt::green));
    QCOMPARE(widget.minimumSize(), QSize(352, 288));

    // Frames in fit best leave the minimum alone.
    widget.setFitBest(true);
    QCOMPARE(widget.minimumSize(), QSize(160, 120));
    // A frame given in fit best leaves 160x120 but is remembered: switching back below gives its
    // 800x600.
    widget.setImage(solidFrame(QSize(800, 600), Qt::green));
    QCOMPARE(widget.minimumSize(), QSize(160, 120));

    // Back to original size with a frame: the frame's size.
    widget.setFitBest(false);
    QCOMPARE(widget.minimumSize(), QSize(800, 600));
}

// Original size is the starting mode, so the first setFitBest(false) changes nothing and must
// cause no paint; only the change to true repaints, once, and repeating true adds none.
void TestVideoWidget::setFitBestRepaintsOnlyOnChange()
{
    VideoWidget widget;
    widget.resize(320, 240);
    widget.setFrameSize(QSize(640, 480));
    widget.show();
    // Waiting for exposure and draining events lets the first paints happen before the counter is
    // installed, so they are not counted.
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QCoreApplication::processEvents();

    PaintCounter counter;
    widget.installEventFilter(&counter);

    widget.setFitBest(false);
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 0);

    widget.setFitBest(true);
    // The repaint is queued, not done inside setFitBest, so the test waits for it.
    QTRY_COMPARE(counter.paints, 1);

    widget.setFitBest(true);
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 1);
}

// setImage only schedules a repaint: right after two frames nothing is painted yet, then exactly
// one paint comes, showing the second frame.
void TestVideoWidget::framesBetweenPaintsFoldIntoOne()
{
    VideoWidget widget;
    widget.resize(320, 240);
    widget.show();
    QVERIFY(QTest::qWaitForWindowExposed(&widget));
    QCoreApplication::processEvents();

    PaintCounter counter;
    widget.installEventFilter(&counter);

    // Frames handed over faster than the screen is painted: one paint, of the newest.
    widget.setImage(solidFrame(QSize(320, 240), Qt::blue));
    widget.setImage(solidFrame(QSize(320, 240), Qt::yellow));
    QCOMPARE(counter.paints, 0);
    QTRY_COMPARE(counter.paints, 1);
    // Drains any update still queued, to show no second paint follows.
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 1);
    QCOMPARE(widget.grab().toImage().pixelColor(160, 120), QColor(Qt::yellow));
}

// Dimmed, the picture is grey: equal red, green and blue, and above zero, so not a black area.
void TestVideoWidget::dimmedPictureIsGrey()
{
    VideoWidget widget;
    widget.resize(320, 240);
    widget.setImage(solidFrame(QSize(320, 240), Qt::red));
    widget.setDimmed(true);
    QVERIFY(widget.isDimmed());
    const QColor grey = widget.grab().toImage().pixelColor(160, 120);
    QCOMPARE(grey.red(), grey.green());
    QCOMPARE(grey.green(), grey.blue());
    QVERIFY(grey.red() > 0);

    // A new picture is live again only when the owner says so.
    widget.setImage(solidFrame(QSize(320, 240), Qt::blue));
    // A new frame while dimmed is grey too: its blue channel equals its red, where the live blue
    // frame would have no red.
    QCOMPARE(widget.grab().toImage().pixelColor(160, 120).blue(),
        widget.grab().toImage().pixelColor(160, 120).red());
    widget.setDimmed(false);
    QCOMPARE(widget.grab().toImage().pixelColor(160, 120), QColor(Qt::blue));
}

// QSize(-1, -1) is invalid, which means no placeholder, so the message has only the background
// behind it.
void TestVideoWidget::messageStandsInTheMiddle_data()
{
    QTest::addColumn<bool>("withPicture");
    QTest::addColumn<QSize>("frameSize");
    QTest::newRow("on the placeholder") << false << QSize(640, 480);
    QTest::newRow("with no placeholder") << false << QSize(-1, -1);
    QTest::newRow("over a picture") << true << QSize(640, 480);
}

// Fit best in 320x240 puts the 640x480 placeholder over the whole widget; the dark blue picture,
// when given, fills it as well.
void TestVideoWidget::messageStandsInTheMiddle()
{
    QFETCH(bool, withPicture);
    QFETCH(QSize, frameSize);

    VideoWidget widget;
    widget.setFrameSize(frameSize);
    widget.setFitBest(true);
    widget.resize(320, 240);
    if (withPicture)
        widget.setImage(solidFrame(QSize(320, 240), Qt::darkBlue));
    // The strip lies around the centre (160, 120); the 30x30 corner is a place the message must
    // not reach.
    const QRect middle(40, 100, 240, 40);
    const QRect corner(0, 0, 30, 30);
    const QImage before = widget.grab().toImage();

    widget.setMessage(QStringLiteral("Press Start to show the camera"));
    QCOMPARE(widget.message(), QStringLiteral("Press Start to show the camera"));
    const QImage shown = widget.grab().toImage();
    // White letters on a dark box, whatever lies behind.
    QVERIFY(whitePixels(shown, middle) > 20);
    // Fewer than half of the strip's 9600 pixels, 4800, may be white: letters, not a white box.
    QVERIFY(whitePixels(shown, middle) < middle.width() * middle.height() / 2);
    QCOMPARE(shown.copy(corner), before.copy(corner));

    widget.setMessage(QString());
    // An empty message restores the very image shown before, pixel for pixel.
    QCOMPARE(widget.grab().toImage(), before);
}

// QTEST_MAIN creates the application object the widgets need and runs each private slot as a test;
// the moc include is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestVideoWidget)
#include "tst_videowidget.moc"
