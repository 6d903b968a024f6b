#include "console.h"

#include <QGuiApplication>
#include <QTextStream>
#include <cstdio>

void printToConsole(const QString& text)
{
    // A stream per message, destroyed right away, so each line is flushed before
    // anything else (a crash, a kill, a blocking box) can get in between.
    QTextStream out(stdout, QIODevice::ReadWrite);
    out << text;
}

bool platformHasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}
