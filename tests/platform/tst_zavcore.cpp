// SPDX-License-Identifier: GPL-2.0-or-later
#include "desktopintegration.h"
#include "zavcore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Also the stem of the entry file that entryPath() expects.
const char* const kApp = "zav-videocamera";
const char* const kDescription = "Application to work with videocamera. It allows to record "
                                 "video, make snapshots and detect motion.";
} // namespace

class TestZavCore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void initStoresVersionAndDescription();
    void autostartOnOffOn();
    void entryIsADesktopEntryThatStartsTheProgram();
    void entryEscapesMultiLineDescription();
    void disabledEntries_data();
    void disabledEntries();
    void enablingReplacesAHiddenEntry();
    void disablingWithoutEntry();
    void rejectsNamesOutsideTheFolder_data();
    void rejectsNamesOutsideTheFolder();
    void desktopIntegrationUsesTheSameEntry();

private:
    // Lies under the temporary XDG_CONFIG_HOME set in initTestCase, never the user's real config.
    QString autostartDir() const { return m_config.path() + QStringLiteral("/autostart"); }
    QString entryPath() const
    {
        return autostartDir() + QStringLiteral("/zav-videocamera.desktop");
    }
    // Returns an empty list when the entry is missing. Blank lines are dropped by SkipEmptyParts.
    QStringList entryLines() const;
    // Writes raw bytes, bypassing the library, to simulate hand-edited or foreign entries.
    void writeEntry(const QByteArray& contents);

    // Lives as long as the test object and is deleted with it, taking every written entry along.
    QTemporaryDir m_config;
};

void TestZavCore::initTestCase()
{
    QVERIFY(m_config.isValid());
    // Must be set before any zav call so that every autostart path resolves inside the temporary
    // folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

void TestZavCore::init()
{
    // Runs before each test function and each data row, so every case starts with no autostart
    // folder at all.
    QDir(autostartDir()).removeRecursively();
}

QStringList TestZavCore::entryLines() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void TestZavCore::writeEntry(const QByteArray& contents)
{
    // A failing QVERIFY here only returns from this helper. The calling test then goes on and
    // fails at its own check.
    QVERIFY(QDir().mkpath(autostartDir()));
    QFile file(entryPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(contents);
}

// Qt Test runs slots in declaration order, so this runs before any other test calls zavInit. That
// is why the empty values can be checked first.
void TestZavCore::initStoresVersionAndDescription()
{
    QCOMPARE(zavVersion(), "");
    QCOMPARE(zavDescription(), "");

    QVERIFY(zavInit("1.2.2", kDescription));

    QCOMPARE(zavVersion(), "1.2.2");
    QCOMPARE(zavDescription(), kDescription);
    // zavInit also pushes the version into QCoreApplication.
    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.2.2"));
}

void TestZavCore::autostartOnOffOn()
{
    QVERIFY(!zavIsAutostartEnabled(kApp, nullptr));

    QVERIFY(zavEnableAutostart(kApp, true, nullptr, nullptr, true));
    QVERIFY(QFile::exists(entryPath()));
    QVERIFY(zavIsAutostartEnabled(kApp, nullptr));

    QVERIFY(zavEnableAutostart(kApp, false, nullptr, nullptr, true));
    QVERIFY(!QFile::exists(entryPath()));
    QVERIFY(!zavIsAutostartEnabled(kApp, nullptr));

    QVERIFY(zavEnableAutostart(kApp, true, nullptr, nullptr, true));
    QVERIFY(zavIsAutostartEnabled(kApp, nullptr));
    // Written through a temporary file: nothing but the entry is left behind.
    QCOMPARE(QDir(autostartDir()).entryList(QDir::Files | QDir::Hidden),
        QStringList { QStringLiteral("zav-videocamera.desktop") });
}

void TestZavCore::entryIsADesktopEntryThatStartsTheProgram()
{
    zavInit("1.2.2", kDescription);
    QVERIFY(zavEnableAutostart(kApp, true, nullptr, nullptr, true));

    const QStringList lines = entryLines();
    QVERIFY(!lines.isEmpty());
    QCOMPARE(lines.first(), QStringLiteral("[Desktop Entry]"));
    QVERIFY(lines.contains(QStringLiteral("Type=Application")));
    QVERIFY(lines.contains(QStringLiteral("Name=zav-videocamera")));
    QVERIFY(lines.contains(QStringLiteral("Exec=zav-videocamera")));
    QVERIFY(lines.contains(QStringLiteral("Icon=camera-web")));
    QVERIFY(lines.contains(QStringLiteral("Comment=") + QLatin1String(kDescription)));
    QVERIFY(!lines.contains(QStringLiteral("Hidden=true")));
    // Every line after the group header is a key=value pair.
    for (const QString& line : lines.mid(1))
        QVERIFY2(line.indexOf(QLatin1Char('=')) > 0, qPrintable(line));
}

void TestZavCore::entryEscapesMultiLineDescription()
{
    // The Desktop Entry format escapes a newline as backslash-n, so the Comment stays on one line.
    // That line must still parse as enabled.
    zavInit("1.2.2", "First line\nsecond line");
    QVERIFY(zavEnableAutostart(kApp, true, nullptr, nullptr, true));
    QVERIFY(entryLines().contains(QStringLiteral("Comment=First line\\nsecond line")));
    QVERIFY(zavIsAutostartEnabled(kApp, nullptr));
    // Restores the standard description for the tests that follow.
    zavInit("1.2.2", kDescription);
}

// Traced cases: Hidden=true disables, even with blanks around the equals sign, and
// X-GNOME-Autostart-enabled=false does too. Hidden=true counts only inside the [Desktop Entry]
// group and not when commented out. A file without that group, or an empty one, counts as
// disabled.
void TestZavCore::disabledEntries_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("plain entry") << QByteArray("[Desktop Entry]\nType=Application\nExec=x\n")
                                 << true;
    QTest::newRow("Hidden=true") << QByteArray(
        "[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n")
                                 << false;
    QTest::newRow("Hidden = true with blanks")
        << QByteArray("[Desktop Entry]\nExec=x\nHidden = true\n") << false;
    QTest::newRow("Hidden=false") << QByteArray("[Desktop Entry]\nExec=x\nHidden=false\n") << true;
    QTest::newRow("GNOME autostart switched off")
        << QByteArray("[Desktop Entry]\nExec=x\nX-GNOME-Autostart-enabled=false\n") << false;
    QTest::newRow("Hidden=true in an action group")
        << QByteArray("[Desktop Entry]\nExec=x\n[Desktop Action quit]\nHidden=true\n") << true;
    QTest::newRow("Hidden=true commented out")
        << QByteArray("[Desktop Entry]\nExec=x\n# Hidden=true\n") << true;
    QTest::newRow("no Desktop Entry group") << QByteArray("Exec=x\n") << false;
    QTest::newRow("empty file") << QByteArray() << false;
}

void TestZavCore::disabledEntries()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, enabled);

    writeEntry(contents);
    QCOMPARE(zavIsAutostartEnabled(kApp, nullptr), enabled);
}

// Enabling over a hidden entry must rewrite it, not merely keep a file that exists.
void TestZavCore::enablingReplacesAHiddenEntry()
{
    writeEntry("[Desktop Entry]\nType=Application\nExec=zav-videocamera\nHidden=true\n");
    QVERIFY(zavEnableAutostart(kApp, true, nullptr, nullptr, true));
    QVERIFY(zavIsAutostartEnabled(kApp, nullptr));
    QVERIFY(!entryLines().contains(QStringLiteral("Hidden=true")));
}

// Disabling with no folder and no entry still reports success.
void TestZavCore::disablingWithoutEntry()
{
    QVERIFY(!QDir(autostartDir()).exists());
    QVERIFY(zavEnableAutostart(kApp, false, nullptr, nullptr, true));
    QVERIFY(!zavIsAutostartEnabled(kApp, nullptr));
}

void TestZavCore::rejectsNamesOutsideTheFolder_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("parent folder") << QByteArray("../escaped");
    QTest::newRow("absolute path") << QByteArray("/tmp/escaped");
}

// Empty names, parent-relative names and absolute names are refused by both calls. No file appears
// in the config root or in /tmp, and a null name reads as disabled.
void TestZavCore::rejectsNamesOutsideTheFolder()
{
    QFETCH(QByteArray, name);

    QVERIFY(!zavEnableAutostart(name.constData(), true, nullptr, nullptr, true));
    QVERIFY(!zavIsAutostartEnabled(name.constData(), nullptr));
    QVERIFY(!QFile::exists(m_config.path() + QStringLiteral("/escaped.desktop")));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/escaped.desktop")));
    QVERIFY(!zavIsAutostartEnabled(nullptr, nullptr));
}

// The singleton reads and writes the same entry file as the free functions. It therefore sees a
// Hidden=true entry written behind its back and can re-enable it.
void TestZavCore::desktopIntegrationUsesTheSameEntry()
{
    ZavDesktopIntegration& integration = ZavDesktopIntegration::instance();
    QCOMPARE(&ZavDesktopIntegration::instance(), &integration);
    QVERIFY(!integration.isAutostartEnabled());

    integration.setAutostartEnabled(true);
    QVERIFY(QFile::exists(entryPath()));
    QVERIFY(integration.isAutostartEnabled());

    writeEntry("[Desktop Entry]\nExec=zav-videocamera\nHidden=true\n");
    QVERIFY(!integration.isAutostartEnabled());

    integration.setAutostartEnabled(true);
    QVERIFY(zavIsAutostartEnabled(kApp, nullptr));
    integration.setAutostartEnabled(false);
    QVERIFY(!QFile::exists(entryPath()));
    QVERIFY(!integration.isAutostartEnabled());
}

QTEST_GUILESS_MAIN(TestZavCore)
#include "tst_zavcore.moc"
