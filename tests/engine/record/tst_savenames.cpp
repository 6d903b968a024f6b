// SPDX-License-Identifier: GPL-2.0-or-later
#include "savenames.h"

#include <QtTest>

class TestSaveNames : public QObject
{
    Q_OBJECT

private slots:
    void footageNames_data();
    void footageNames();
    void liveNamesFollowTheClock();
    void timeOfSavedFile_data();
    void timeOfSavedFile();
};

// In footage mode (first argument true), the seconds are a position in the footage and the date
// part stays zero. A picture rounds to the millisecond, while a recording drops the fraction. For
// example, 59.9996 s gives the picture 00_01_00_000 but the recording 000059. Hours are not folded
// into days: 90000 s is 25 h. 360062.5 s is 100 h, 1 min and 2.5 s, so the hour field widens to
// three digits.
void TestSaveNames::footageNames_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("recording");

    QTest::newRow("start") << 0.0 << "snapshot__0000_00_00__00_00_00_000"
                           << "vid0000T000000";
    QTest::newRow("51.3 s") << 51.3 << "snapshot__0000_00_00__00_00_51_300"
                            << "vid0000T000051";
    QTest::newRow("rounded to the millisecond") << 59.9996 << "snapshot__0000_00_00__00_01_00_000"
                                                << "vid0000T000059";
    QTest::newRow("past an hour") << 3723.25 << "snapshot__0000_00_00__01_02_03_250"
                                  << "vid0000T010203";
    QTest::newRow("past a day: hours go on") << 90000.0 << "snapshot__0000_00_00__25_00_00_000"
                                             << "vid0000T250000";
    QTest::newRow("past 99 hours: three-digit hours")
        << 360062.5 << "snapshot__0000_00_00__100_01_02_500"
        << "vid0000T1000102";
}

void TestSaveNames::footageNames()
{
    QFETCH(double, seconds);
    QFETCH(QString, picture);
    QFETCH(QString, recording);

    QCOMPARE(pictureBaseName(true, seconds), picture);
    QCOMPARE(recordingBaseName(true, seconds), recording);
}

// In live mode the seconds are ignored and the name follows the wall clock. The part after
// "snapshot__" must parse back to a time within 5 s of the moment before the call. The recording
// name is checked only for its shape: "vid", four digits, "T", six digits.
void TestSaveNames::liveNamesFollowTheClock()
{
    const QDateTime before = QDateTime::currentDateTime();
    const QString picture = pictureBaseName(false, 51.3);
    const QDateTime when = QDateTime::fromString(picture.mid(QStringLiteral("snapshot__").size()),
        QStringLiteral("yyyy_MM_dd'__'hh_mm_ss_zzz"));
    QVERIFY2(when.isValid(), qPrintable(picture));
    QVERIFY(qAbs(when.msecsTo(before)) < 5000);
    QVERIFY(QRegularExpression(QStringLiteral("^vid\\d{4}T\\d{6}$"))
                .match(recordingBaseName(false, 51.3))
                .hasMatch());
}

// timeOfSavedFile turns a saved name back into a readable time. A "-N" counter is ignored. A zero
// date means footage and yields just the duration. A camera picture yields the full date, while a
// camera recording yields month and day only, as its name holds no year. A temporary or a foreign
// name yields an empty string.
void TestSaveNames::timeOfSavedFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("time");

    QTest::newRow("footage picture") << "snapshot__0000_00_00__00_00_51_300.png"
                                     << "00:00:51.300";
    QTest::newRow("footage picture with a counter") << "snapshot__0000_00_00__00_00_51_300-2.png"
                                                    << "00:00:51.300";
    QTest::newRow("camera picture") << "snapshot__2026_12_13__04_29_16_013.png"
                                    << "2026-12-13 04:29:16.013";
    QTest::newRow("footage recording") << "vid0000T000051.avi"
                                       << "00:00:51";
    QTest::newRow("camera recording") << "vid1213T042916-1.avi"
                                      << "12-13 04:29:16";
    QTest::newRow("footage picture past 99 hours") << "snapshot__0000_00_00__100_01_02_500.png"
                                                   << "100:01:02.500";
    QTest::newRow("footage recording past 99 hours") << "vid0000T1000102-3.avi"
                                                     << "100:01:02";
    QTest::newRow("a temporary is not a saved file")
        << "vid0000T000051.zav-42-0123456789abcdef.part.avi"
        << "";
    QTest::newRow("not ours") << "holiday.png"
                              << "";
}

void TestSaveNames::timeOfSavedFile()
{
    QFETCH(QString, name);
    QFETCH(QString, time);
    QCOMPARE(::timeOfSavedFile(name), time);
}

QTEST_APPLESS_MAIN(TestSaveNames)
#include "tst_savenames.moc"
