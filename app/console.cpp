// SPDX-License-Identifier: GPL-2.0-or-later
#include "console.h"

#include <QTextStream>
#include <cstdio>
#include <cstring>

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

namespace {

QtMessageHandler defaultHandler = nullptr;

void dropLibraryMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // The program is built with QT_MESSAGELOGCONTEXT, so its own messages name
    // their source file; Qt's libraries are built without, and their logging
    // categories start with "qt.".
    const bool fromQt
        = !context.file || (context.category && std::strncmp(context.category, "qt.", 3) == 0);
    const bool minor = type == QtDebugMsg || type == QtInfoMsg || type == QtWarningMsg;
    if (fromQt && minor)
        return;
    if (defaultHandler)
        defaultHandler(type, context, text);
}

} // namespace

void keepLibraryMessagesOffConsole()
{
    const QtMessageHandler previous = qInstallMessageHandler(dropLibraryMessages);
    if (previous != dropLibraryMessages)
        defaultHandler = previous;
}
