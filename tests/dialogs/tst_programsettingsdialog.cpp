// SPDX-License-Identifier: GPL-2.0-or-later
#include "dialogcontrols.h"
#include "dialogtestsupport.h"
#include "programsettingsdialog.h"
#include "settings.h"
#include "testicontheme.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

// Tests the program settings dialog. Tests seed the save path through Settings and the autostart
// state through env.desktop, build a ProgramSettingsDialog, reach its widgets through
// ProgramControls, and read results back from QSettings and env.desktop. The folder chooser is
// answered by answerChooser, which records the title, start folder and directories-only flag into
// ChooserSeen; an empty answer plays a cancelled chooser. Real folders, including one whose path
// is wider than the path field, come from a QTemporaryDir filled once in initTestCase. Autostart
// goes to env.desktop as one request per OK and is never written to the store.
class TestProgramSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init() { env.init(); }
    void cleanup() { env.cleanup(); }

    void emptyStoreShowsDefaults_data();
    void emptyStoreShowsDefaults();
    void formIsBuiltAsDesigned();
    void browseButtonShowsIconOrText_data();
    void browseButtonShowsIconOrText();
    void chosenFolderEnablesOk_data();
    void chosenFolderEnablesOk();
    void longPathShowsItsStart_data();
    void longPathShowsItsStart();
    void cancelledChooserChangesNothing_data();
    void cancelledChooserChangesNothing();
    void okSetsAutostartToTheBox_data();
    void okSetsAutostartToTheBox();
    void okWritesEveryValue();

private:
    // Far wider than the path field, below the temporary folder.
    const QString longFolder = QStringLiteral(
        "pictures-of-the-garden-gate/taken-by-the-camera-above-the-door/while-we-are-away");
    DialogTestEnvironment env;
    // Kept for the life of the test object, so the folders made in initTestCase exist for every
    // test.
    QTemporaryDir folders;
};

void TestProgramSettingsDialog::initTestCase()
{
    env.initTestCase();
    QVERIFY(folders.isValid());
    QVERIFY(QDir(folders.path()).mkpath(QStringLiteral("first")));
    QVERIFY(QDir(folders.path()).mkpath(QStringLiteral("second")));
    // mkpath creates each level of the nested long folder.
    QVERIFY(QDir(folders.path()).mkpath(longFolder));
}

void TestProgramSettingsDialog::emptyStoreShowsDefaults_data()
{
    QTest::addColumn<bool>("autostart");
    QTest::newRow("autostart on in the desktop") << true;
    QTest::newRow("autostart off in the desktop") << false;
}

void TestProgramSettingsDialog::emptyStoreShowsDefaults()
{
    QFETCH(bool, autostart);
    // Set before the dialog is built, because the autostart box takes its state from the desktop.
    env.desktop.enabled = autostart;

    ProgramSettingsDialog dialog;
    ProgramControls c(dialog);

    QCOMPARE(c.path->text(),
        QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)
            + QStringLiteral("/zav-videocamera/"));
    QCOMPARE(c.autostart->isChecked(), autostart);
    QVERIFY(!c.startMinimized->isChecked());
    QVERIFY(!c.tray->isChecked());
    // Building the dialog must send no autostart request.
    QVERIFY(env.desktop.requests.isEmpty());
}

void TestProgramSettingsDialog::formIsBuiltAsDesigned()
{
    ProgramSettingsDialog dialog;
    ProgramControls c(dialog);

    QCOMPARE(dialog.objectName(), QStringLiteral("ProgramSettingsDialog"));
    QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
    QVERIFY(c.path->isReadOnly());
    QCOMPARE(c.choose->sizePolicy().horizontalPolicy(), QSizePolicy::Maximum);
    QCOMPARE(c.choose->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(c.choose->sizePolicy().horizontalStretch(), 1);
    QCOMPARE(c.autostart->text(), QStringLiteral("Autostart"));
    QCOMPARE(c.startMinimized->text(), QStringLiteral("Start minimized"));
    QCOMPARE(c.tray->text(), QStringLiteral("Minimize to Tray"));
    // The three focus stops after the choose button must be the check boxes, in on-screen order.
    QCOMPARE(tabSequence(dialog, c.choose, 3),
        (QList<QWidget*> { c.autostart, c.startMinimized, c.tray }));
}

void TestProgramSettingsDialog::browseButtonShowsIconOrText_data()
{
    QTest::addColumn<QStringList>("themeIcons");
    QTest::addColumn<QString>("text");

    QTest::newRow("theme has document-open: icon only")
        << QStringList { QStringLiteral("document-open") } << QString();
    QTest::newRow("theme lacks it: text instead") << QStringList() << QStringLiteral("Browse...");
}

void TestProgramSettingsDialog::browseButtonShowsIconOrText()
{
    QFETCH(QStringList, themeIcons);
    QFETCH(QString, text);

    // A theme offering only the listed icon names decides whether the button finds document-open
    // or falls back to text.
    TestIconTheme theme(themeIcons);
    QVERIFY(theme.isValid());
    ProgramSettingsDialog dialog;
    ProgramControls c(dialog);

    QCOMPARE(c.choose->icon().isNull(), themeIcons.isEmpty());
    QCOMPARE(c.choose->text(), text);
    QCOMPARE(c.choose->toolTip(), QStringLiteral("Choose the folder to save in"));
    // Either way the button has something to show.
    QVERIFY(!c.choose->icon().isNull() || !c.choose->text().isEmpty());
}

void TestProgramSettingsDialog::chosenFolderEnablesOk_data()
{
    QTest::addColumn<QString>("shown"); // empty: nothing stored
    QTest::addColumn<QString>("chosen");

    const QString first = folders.filePath(QStringLiteral("first"));
    const QString second = folders.filePath(QStringLiteral("second"));
    QTest::newRow("another folder") << first << second;
    // Choosing the folder already shown still enables OK.
    QTest::newRow("the folder already shown") << first << first;
    QTest::newRow("from the default folder") << QString() << second;
}

void TestProgramSettingsDialog::chosenFolderEnablesOk()
{
    QFETCH(QString, shown);
    QFETCH(QString, chosen);

    if (!shown.isEmpty())
        Settings::instance()->setSavePath(shown);
    ProgramSettingsDialog dialog;
    ProgramControls c(dialog);
    dialog.show();
    const QString before = c.path->text();

    ChooserSeen seen;
    // Armed before the click, since the click opens the chooser.
    auto answerer = answerChooser(chosen, seen);
    c.choose->click();

    QVERIFY(answerer->answered());
    QCOMPARE(seen.title, QStringLiteral("Choose path to save"));
    QVERIFY(seen.showDirsOnly);
    if (!shown.isEmpty())
        QCOMPARE(seen.startDirectory, before);

    QCOMPARE(c.path->text(), chosen);
    QVERIFY(c.ok->isEnabled());

    c.ok->click();
    QCOMPARE(QSettings().value(QStringLiteral("save_path")).toString(), chosen);
}

void TestProgramSettingsDialog::longPathShowsItsStart_data()
{
    QTest::addColumn<bool>("chosen"); // or loaded from the store

    QTest::newRow("loaded from the store") << false;
    QTest::newRow("chosen with the folder chooser") << true;
}

void TestProgramSettingsDialog::longPathShowsItsStart()
{
    QFETCH(bool, chosen);

    const QString longPath = folders.filePath(longFolder);
    Settings::instance()->setSavePath(
        chosen ? folders.filePath(QStringLiteral("first")) : longPath);
    ProgramSettingsDialog dialog;
    ProgramControls c(dialog);
    dialog.show();
    // Waited for so the field has its real width for the width and cursor checks below.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    if (chosen) {
        ChooserSeen seen;
        auto answerer = answerChooser(longPath, seen);
        c.choose->click();
        QVERIFY(answerer->answered());
    }

    QCOMPARE(c.path->text(), longPath);
    QCOMPARE(c.path->toolTip(), longPath);
    QCOMPARE(c.path->cursorPosition(), 0);
    // The path must not fit, otherwise showing its start would prove nothing.
    QVERIFY(c.path->fontMetrics().horizontalAdvance(longPath) > c.path->width());
    // Painting scrolls the text to the cursor; at the start, it stays at the left edge.
    c.path->grab();
    const int cursorX = c.path->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
    // The cursor must lie in the field's left quarter. For example, in a 200-pixel field it must
    // be left of x = 50.
    QVERIFY2(cursorX < c.path->width() / 4,
        qPrintable(QStringLiteral("cursor at x = %1 of %2").arg(cursorX).arg(c.path->width())));
}

void TestProgramSettingsDialog::cancelledChooserChangesNothing_data()
{
    QTest::addColumn<bool>("okEnabledBefore");
    QTest::newRow("OK still disabled") << false;
    QTest::newRow("OK already enabled") << true;
}

void TestProgramSettingsDialog::cancelledChooserChangesNothing()
{
    QFETCH(bool, okEnabledBefore);

    const QString first = folders.filePath(QStringLiteral("first"));
    Settings::instance()->setSavePath(first);
    ProgramSettingsDialog dialog;
    ProgramControls c(dialog);
    dialog.show();
    // Ticking tray is an edit that enables OK before the chooser opens.
    if (okEnabledBefore)
        c.tray->click();

    ChooserSeen seen;
    // An empty answer plays a cancelled chooser. The path, OK's state and the open dialog must all
    // stay as they were.
    auto answerer = answerChooser(QString(), seen);
    c.choose->click();

    QVERIFY(answerer->answered());
    QCOMPARE(c.path->text(), first);
    QCOMPARE(c.ok->isEnabled(), okEnabledBefore);
    QVERIFY(dialog.isVisible());
}

void TestProgramSettingsDialog::okSetsAutostartToTheBox_data()
{
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("toggleAutostart");
    QTest::addColumn<bool>("after");

    QTest::newRow("off, ticked: on") << false << true << true;
    QTest::newRow("on, unticked: off") << true << true << false;
    // Even with the box untouched, OK sends the desktop a request carrying the box's state.
    QTest::newRow("on, untouched: set on again") << true << false << true;
    QTest::newRow("off, untouched: set off again") << false << false << false;
}

void TestProgramSettingsDialog::okSetsAutostartToTheBox()
{
    QFETCH(bool, before);
    QFETCH(bool, toggleAutostart);
    QFETCH(bool, after);

    env.desktop.enabled = before;
    ProgramSettingsDialog dialog;
    ProgramControls c(dialog);
    dialog.show();
    QCOMPARE(c.autostart->isChecked(), before);

    if (toggleAutostart)
        c.autostart->click();
    else
        c.tray->click();
    c.ok->click();

    QCOMPARE(env.desktop.requests, QList<bool> { after });
    QCOMPARE(env.desktop.enabled, after);
    // The switch lives in the desktop, never in the store.
    QVERIFY(!storedKeys().contains(QStringLiteral("autostart")));

    ProgramSettingsDialog reopened;
    // The reopened dialog takes its state from the desktop, which now holds after.
    QCOMPARE(ProgramControls(reopened).autostart->isChecked(), after);
}

void TestProgramSettingsDialog::okWritesEveryValue()
{
    ProgramSettingsDialog dialog;
    ProgramControls c(dialog);
    dialog.show();
    const QString shownPath = c.path->text();
    c.startMinimized->click();
    // Ticking start-minimized enables OK. The default path is written as shown, and the unticked
    // autostart box sends false.
    c.ok->click();

    QSettings store;
    QCOMPARE(store.value(QStringLiteral("save_path")).toString(), shownPath);
    QCOMPARE(store.value(QStringLiteral("start_minimized")).toBool(), true);
    QCOMPARE(store.value(QStringLiteral("tray")).toBool(), false);
    QCOMPARE(env.desktop.requests, QList<bool> { false });
}

QTEST_MAIN(TestProgramSettingsDialog)
#include "tst_programsettingsdialog.moc"
