// SPDX-License-Identifier: GPL-2.0-or-later
#include "motionmask.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <opencv2/core.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/** What a mask file holds for a test. */
enum class Content
{
    GreyBands, // 127 | 128 | white | black, as a PNG
    DarkBandsJpeg, // dark grey | light grey | white | black, lossy
    AllBlack,
    Text,
    Empty,
    Folder,
    Missing,
    Unreadable,
    NamedPipe,
    TooLargePicture,
    TooLargeFile,
};

/** Four bands 10 pixels wide of the grey levels @p first and @p second, white and black. */
QImage greyBands(int first = 127, int second = 128)
{
    // Each band spans all 30 rows and 10 columns, so the columns 5, 15, 25 and 35 that the tests
    // probe fall in the middle of the bands.
    QImage picture(40, 30, QImage::Format_Grayscale8);
    QPainter painter(&picture);
    painter.fillRect(0, 0, 10, 30, QColor(first, first, first));
    painter.fillRect(10, 0, 10, 30, QColor(second, second, second));
    painter.fillRect(20, 0, 10, 30, Qt::white);
    painter.fillRect(30, 0, 10, 30, Qt::black);
    return picture;
}

/** Makes @p content at @p path; false if it could not. */
bool make(Content content, const QString& path)
{
    // Only the Text, Empty, Unreadable and TooLargeFile cases use this QFile; the others write
    // through QImage::save, QDir or mkfifo.
    QFile file(path);
    switch (content) {
    case Content::GreyBands:
        return greyBands().save(path, "PNG");
    case Content::DarkBandsJpeg:
        // Quality 40 leaves the grey levels uneven near the band edges, so the loader must still
        // split them into 0 and 255 although the pixels no longer hold exactly 30 and 200.
        return greyBands(30, 200).save(path, "JPG", 40);
    case Content::AllBlack: {
        QImage black(40, 30, QImage::Format_RGB888);
        black.fill(Qt::black);
        return black.save(path, "PNG");
    }
    case Content::Text:
        // write() returns the number of bytes written, or -1 on failure, so the test data is made
        // only when both the open and the write succeed.
        return file.open(QIODevice::WriteOnly) && file.write("not a picture\n") > 0;
    case Content::Empty:
        // Opening for writing alone creates a file of zero bytes.
        return file.open(QIODevice::WriteOnly);
    case Content::Folder:
        return QDir().mkpath(path);
    case Content::Missing:
        // Nothing is made, so the path stays absent and the loader sees a missing file.
        return true;
    case Content::Unreadable:
        // The picture itself is valid; only the permissions, set after saving and leaving the
        // owner just write access, stop it from being read.
        return greyBands().save(path, "PNG") && file.setPermissions(QFileDevice::WriteOwner);
    case Content::NamedPipe:
        // Opening a FIFO for reading blocks until a writer appears, so the loader has to refuse it
        // from its type rather than by opening it.
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case Content::TooLargePicture: {
        // A few bytes on the disk, a quarter of a gigabyte once decoded.
        QImage wide(maxMotionMaskSide + 1, 2, QImage::Format_Grayscale8);
        // White, so the picture cannot be refused for being black all over; only its width, one
        // past maxMotionMaskSide, can make it fail.
        wide.fill(255);
        return wide.save(path, "PNG");
    }
    case Content::TooLargeFile:
        // Sparse: no room taken on the disk.
        return greyBands().save(path, "PNG") && file.open(QIODevice::ReadWrite)
            && file.resize(maxMotionMaskBytes + 1);
    }
    // Reached only if content holds a value outside the enum's listed ones.
    return false;
}

} // namespace

// Registers Content with the meta-type system so it can be a QTest data column and be read back
// with QFETCH.
Q_DECLARE_METATYPE(Content)

class TestMotionMask : public QObject
{
    Q_OBJECT

private slots:
    void readsMasks_data();
    void readsMasks();
    void refusesWhatCannotBeAMask_data();
    void refusesWhatCannotBeAMask();
    void deviceIsRefusedWithoutReadingIt();
    void matrixForTheDetector();
};

void TestMotionMask::readsMasks_data()
{
    QTest::addColumn<Content>("content");
    QTest::addColumn<QString>("name");
    QTest::newRow("PNG") << Content::GreyBands << QStringLiteral("mask.png");
    QTest::newRow("JPEG, lossy") << Content::DarkBandsJpeg << QStringLiteral("mask.jpg");
    // The same PNG with no extension, so the loader has to recognise the picture from its bytes
    // and not from the file name.
    QTest::newRow("PNG without an extension") << Content::GreyBands << QStringLiteral("mask");
}

void TestMotionMask::readsMasks()
{
    QFETCH(Content, content);
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QVERIFY(make(content, path));

    QImage mask;
    // Set beforehand so that, if loading fails, the message shows whether the loader wrote an
    // error at all.
    QString error = QStringLiteral("untouched");
    QVERIFY2(loadMotionMask(path, &mask, &error), qPrintable(error));
    QCOMPARE(mask.size(), QSize(40, 30));
    // The result is grey, one byte per pixel, whatever the file held: RGB for the JPEG as much as
    // grey for the PNG.
    QCOMPARE(mask.format(), QImage::Format_Grayscale8);
    // Dark is ignored (0), light is watched (255), nothing in between.
    const int probes[] = { 5, 15, 25, 35 };
    const int expected[] = { 0, 255, 255, 0 };
    for (int i = 0; i < 4; ++i) {
        // Rows near the top, the middle and the bottom check each band over its whole height.
        for (int y : { 2, 15, 27 })
            QCOMPARE(qGray(mask.pixel(probes[i], y)), expected[i]);
    }
}

void TestMotionMask::refusesWhatCannotBeAMask_data()
{
    QTest::addColumn<Content>("content");
    QTest::addColumn<QString>("reason");
    // The system's text for a missing file, passed on by the loader.
    QTest::newRow("missing file") << Content::Missing
                                  << QStringLiteral("No such file or directory");
    QTest::newRow("a folder") << Content::Folder << QStringLiteral("it is a folder");
    QTest::newRow("text") << Content::Text << QStringLiteral("not a picture OpenCV can read");
    QTest::newRow("empty file") << Content::Empty
                                << QStringLiteral("not a picture OpenCV can read");
    QTest::newRow("black all over") << Content::AllBlack << QStringLiteral("black all over");
    // A fragment that matches both "Permission" and "permission", so either casing of the system's
    // message passes.
    QTest::newRow("no permission to read") << Content::Unreadable << QStringLiteral("ermission");
    QTest::newRow("a named pipe: refused without waiting for a writer")
        << Content::NamedPipe << QStringLiteral("it is not a regular file");
    QTest::newRow("wider than the largest mask, told before decoding")
        << Content::TooLargePicture << QStringLiteral("it is 8193x2 pixels, more than 8192x8192");
    QTest::newRow("a file larger than any mask")
        << Content::TooLargeFile << QStringLiteral("it is larger than 64 MB");
}

void TestMotionMask::refusesWhatCannotBeAMask()
{
    QFETCH(Content, content);
    QFETCH(QString, reason);
    // Permissions do not stop the superuser from reading, so the Unreadable file would load and
    // the row would fail.
    if (content == Content::Unreadable && geteuid() == 0)
        QSKIP("root reads every file");
    QTemporaryDir dir;
    // The name holds a space, so the expected prefix checks that the whole path appears in quotes
    // in the message.
    const QString path = dir.filePath(QStringLiteral("my mask.png"));
    QVERIFY(make(content, path));

    // A mask filled with 7, so that after a refusal the test can tell it was left untouched.
    QImage mask(2, 2, QImage::Format_Grayscale8);
    mask.fill(7);
    QString error;
    QVERIFY(!loadMotionMask(path, &mask, &error));
    QVERIFY2(error.startsWith(QStringLiteral("Cannot use the motion mask \"%1\": ").arg(path)),
        qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // A refused mask leaves the one in use alone.
    QCOMPARE(mask.size(), QSize(2, 2));
    QCOMPARE(qGray(mask.pixel(0, 0)), 7);
}

void TestMotionMask::deviceIsRefusedWithoutReadingIt()
{
    // /dev/zero would give bytes for as long as anyone reads.
    QString error;
    // A null mask pointer: a device must be refused by its file type, before anything would be
    // written or read.
    QVERIFY(!loadMotionMask(QStringLiteral("/dev/zero"), nullptr, &error));
    QCOMPARE(error,
        QStringLiteral("Cannot use the motion mask \"/dev/zero\": it is not a regular file"));
}

void TestMotionMask::matrixForTheDetector()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mask.png"));
    QVERIFY(make(Content::GreyBands, path));
    QImage mask;
    // A null error pointer is accepted when loading succeeds.
    QVERIFY(loadMotionMask(path, &mask, nullptr));

    const cv::Mat matrix = motionMaskMatrix(mask);
    QCOMPARE(matrix.type(), CV_8UC1);
    QCOMPARE(matrix.cols, 40);
    QCOMPARE(matrix.rows, 30);
    // at<uchar>(row, column): row 15, column 5 lies in the 127 band, which the mask ignores;
    // column 25 lies in the white band.
    QCOMPARE(int(matrix.at<uchar>(15, 5)), 0);
    QCOMPARE(int(matrix.at<uchar>(15, 25)), 255);
    // Two watched bands, 128 and white, each 10 columns by 30 rows: 600 non-zero bytes.
    QCOMPARE(cv::countNonZero(matrix), 20 * 30);
    // An empty QImage gives an empty matrix rather than a failure.
    QVERIFY(motionMaskMatrix(QImage()).empty());
}

QTEST_MAIN(TestMotionMask)
#include "tst_motionmask.moc"
