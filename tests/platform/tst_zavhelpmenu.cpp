// SPDX-License-Identifier: GPL-2.0-or-later
#include "zavcore.h"
#include "zavhelpmenu.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QtTest>

#include <functional>

class TestZavHelpMenu : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void menuHasTitleAndActions();
    void aboutShowsNameVersionAndDescription();
    void aboutQtOpensQtsBox();

private:
    // seen stays false when no modal message box appeared while the action ran.
    struct Box
    {
        bool seen = false;
        QString title;
        QString text;
    };
    // Triggers @p action and closes the modal box it opens, reporting its texts.
    Box triggerAndClose(QAction* action);
};

void TestZavHelpMenu::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("zav-videocamera"));
    // The markup characters let the About test check that the description is escaped for rich
    // text.
    zavInit("1.2.2", "Records <video> & takes snapshots.");
}

// The action opens a modal box whose exec() runs a nested event loop. Inside it, this 10 ms timer
// finds the active QMessageBox, records its texts and closes it, so trigger() can return. If no
// box opens, trigger() returns at once and the result stays unseen.
TestZavHelpMenu::Box TestZavHelpMenu::triggerAndClose(QAction* action)
{
    Box box;
    QTimer poll;
    poll.setInterval(10);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* message = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!message)
            return;
        box.seen = true;
        box.title = message->windowTitle();
        box.text = message->text();
        message->done(QMessageBox::Ok);
    });
    poll.start();
    action->trigger();
    poll.stop();
    return box;
}

void TestZavHelpMenu::menuHasTitleAndActions()
{
    QWidget parent;
    // Owned by parent and deleted with it.
    auto* menu = new ZavHelpMenu(&parent);
    QCOMPARE(menu->parent(), &parent);
    QCOMPARE(menu->title(), QStringLiteral("&Help"));

    const QList<QAction*> actions = menu->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions.at(0)->objectName(), QStringLiteral("actionAbout"));
    QVERIFY(actions.at(0)->text().contains(QStringLiteral("zav-videocamera")));
    QCOMPARE(actions.at(1)->objectName(), QStringLiteral("actionAboutQt"));
    QCOMPARE(actions.at(1)->text(), QStringLiteral("About &Qt"));
}

void TestZavHelpMenu::aboutShowsNameVersionAndDescription()
{
    QWidget parent;
    ZavHelpMenu menu(&parent);
    auto* about = menu.findChild<QAction*>(QStringLiteral("actionAbout"));
    QVERIFY(about);

    const Box box = triggerAndClose(about);
    QVERIFY(box.seen);
    QCOMPARE(box.title, QStringLiteral("About zav-videocamera"));
    QVERIFY2(box.text.contains(QStringLiteral("zav-videocamera 1.2.2")), qPrintable(box.text));
    // Rich text: the description's markup characters must show as text.
    QVERIFY2(box.text.contains(QStringLiteral("Records &lt;video&gt; &amp; takes snapshots.")),
        qPrintable(box.text));
}

void TestZavHelpMenu::aboutQtOpensQtsBox()
{
    // Built without a parent, to show that About Qt needs none.
    ZavHelpMenu menu;
    auto* aboutQt = menu.findChild<QAction*>(QStringLiteral("actionAboutQt"));
    QVERIFY(aboutQt);

    const Box box = triggerAndClose(aboutQt);
    QVERIFY(box.seen);
    QCOMPARE(box.title, QStringLiteral("About Qt"));
}

QTEST_MAIN(TestZavHelpMenu)
#include "tst_zavhelpmenu.moc"
