// SPDX-License-Identifier: GPL-2.0-or-later
#include "zavcore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <string>

namespace {

std::string& storedVersion()
{
    static std::string version;
    return version;
}

std::string& storedDescription()
{
    static std::string description;
    return description;
}

// The icon the program's windows use; the launcher shows the same one.
const char* const kIconName = "camera-web";

const QString kDesktopGroup = QStringLiteral("[Desktop Entry]");

QString autostartDir()
{
    // GenericConfigLocation is $XDG_CONFIG_HOME, or ~/.config when it is unset.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/autostart");
}

// The entry's file name comes from the caller, so refuse anything that would
// leave the autostart folder.
bool entryPath(const char* appName, QString* path)
{
    if (!appName || !*appName)
        return false;
    const QString name = QString::fromUtf8(appName);
    if (name.contains(QLatin1Char('/')) || name == QLatin1String(".")
        || name == QLatin1String(".."))
        return false;
    *path = autostartDir() + QLatin1Char('/') + name + QStringLiteral(".desktop");
    return true;
}

// Escapes for a desktop entry string value (\s only matters at the start).
QString escapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            out += QStringLiteral("\\s");
        else
            out += c;
    }
    return out;
}

// One Exec argument: quoted when it holds a reserved character, '%' doubled
// because it starts a field code. The string escaping is applied afterwards.
QString execArgument(const QString& arg)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString quoted = arg;
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    bool needsQuotes = false;
    for (const QChar c : arg)
        needsQuotes = needsQuotes || reserved.contains(c);
    if (!needsQuotes)
        return quoted;
    QString out = QStringLiteral("\"");
    for (const QChar c : quoted) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
            || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QByteArray entryContents(const QString& name)
{
    QStringList lines;
    lines << kDesktopGroup << QStringLiteral("Type=Application") << QStringLiteral("Version=1.0")
          << QStringLiteral("Name=") + escapeValue(name);
    const QString description = QString::fromStdString(storedDescription());
    if (!description.isEmpty())
        lines << QStringLiteral("Comment=") + escapeValue(description);
    lines << QStringLiteral("Exec=") + escapeValue(execArgument(name))
          << QStringLiteral("Icon=") + QLatin1String(kIconName) << QStringLiteral("Terminal=false")
          << QStringLiteral("X-GNOME-Autostart-enabled=true");
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

// Reads the keys that switch an entry off; an unreadable file or one without
// a [Desktop Entry] group is no entry at all.
bool entryEnabled(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    bool inDesktopGroup = false;
    bool sawDesktopGroup = false;
    bool enabled = true;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inDesktopGroup = line == kDesktopGroup;
            sawDesktopGroup = sawDesktopGroup || inDesktopGroup;
            continue;
        }
        if (!inDesktopGroup)
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Hidden") && value == QLatin1String("true"))
            enabled = false;
        else if (key == QLatin1String("X-GNOME-Autostart-enabled")
            && value == QLatin1String("false"))
            enabled = false;
    }
    return sawDesktopGroup && enabled;
}

} // namespace

bool zavInit(const char* version, const char* description)
{
    storedVersion() = version ? version : "";
    storedDescription() = description ? description : "";
    if (QCoreApplication::instance())
        QCoreApplication::setApplicationVersion(QString::fromStdString(storedVersion()));
    return true;
}

const char* zavVersion()
{
    return storedVersion().c_str();
}

const char* zavDescription()
{
    return storedDescription().c_str();
}

bool zavIsAutostartEnabled(const char* appName, char* /*extra*/)
{
    QString path;
    if (!entryPath(appName, &path))
        return false;
    return entryEnabled(path);
}

bool zavEnableAutostart(
    const char* appName, bool enable, char* /*extra*/, Display* /*display*/, bool /*flag*/)
{
    QString path;
    if (!entryPath(appName, &path))
        return false;
    if (enable) {
        if (!QDir().mkpath(autostartDir()))
            return false;
        // QSaveFile renames into place, so a session manager reading the folder
        // at log-in never sees half an entry.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(entryContents(QString::fromUtf8(appName)));
        if (!file.commit())
            return false;
    } else if (QFile::exists(path) && !QFile::remove(path)) {
        return false;
    }
    return zavIsAutostartEnabled(appName, nullptr) == enable;
}
