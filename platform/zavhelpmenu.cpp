// SPDX-License-Identifier: GPL-2.0-or-later
#include "zavhelpmenu.h"

#include "zavcore.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>

ZavHelpMenu::ZavHelpMenu(QWidget* parent)
    : QMenu(parent)
{
    setTitle(tr("&Help"));

    // The name is read once, when the menu is built, and the lambda keeps its own copy. So the
    // entry's text and the About box both show the name the application had at that moment.
    const QString name = QCoreApplication::applicationName();

    QAction* about = addAction(tr("&About %1").arg(name));
    about->setObjectName(QStringLiteral("actionAbout"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, [this, name] {
        // Version and description are read on each trigger, so a zavInit() made after the menu
        // exists still shows. All three texts are HTML-escaped because QMessageBox::about treats
        // its text as rich text.
        const QString version = QString::fromUtf8(zavVersion());
        const QString description = QString::fromUtf8(zavDescription());
        QString text
            = QStringLiteral("<h3>%1 %2</h3>").arg(name.toHtmlEscaped(), version.toHtmlEscaped());
        if (!description.isEmpty())
            text += QStringLiteral("<p>%1</p>").arg(description.toHtmlEscaped());
        QMessageBox::about(parentWidget(), tr("About %1").arg(name), text);
    });

    QAction* aboutQt = addAction(tr("About &Qt"));
    aboutQt->setObjectName(QStringLiteral("actionAboutQt"));
    aboutQt->setMenuRole(QAction::AboutQtRole);
    connect(aboutQt, &QAction::triggered, qApp, &QApplication::aboutQt);
}
