#include "console.h"

#include <QTextStream>
#include <cstdio>

void printToConsole(const QString& text)
{
    // A stream per message, destroyed right away, so each line is flushed before
    // anything else (a crash, a kill, a blocking box) can get in between.
    QTextStream out(stdout, QIODevice::ReadWrite);
    out << text;
}

void printToStandardError(const QString& text)
{
    QTextStream out(stderr, QIODevice::WriteOnly);
    out << text;
}
