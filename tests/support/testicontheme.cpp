// SPDX-License-Identifier: GPL-2.0-or-later
#include "testicontheme.h"

#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>

namespace {

// Serves both as the theme's folder name and as the name the constructor makes current.
const auto themeName = QStringLiteral("zav-test-theme");

bool writeTheme(const QString& root, const QStringList& iconNames)
{
    const QString themeDir = root + QLatin1Char('/') + themeName;
    // The folder matches the single entry that index.theme lists under Directories, which is where
    // the icons are looked up.
    if (!QDir().mkpath(themeDir + QStringLiteral("/22x22/actions")))
        return false;
    QFile index(themeDir + QStringLiteral("/index.theme"));
    if (!index.open(QIODevice::WriteOnly))
        return false;
    index.write("[Icon Theme]\n"
                "Name=zav test theme\n"
                "Directories=22x22/actions\n"
                "\n"
                "[22x22/actions]\n"
                "Size=22\n"
                "Type=Fixed\n");
    index.close();

    // Every icon is the same solid 22x22 picture; only whether a name exists matters.
    QImage picture(22, 22, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    // An empty list writes only index.theme.
    for (const QString& name : iconNames) {
        if (!picture.save(
                themeDir + QStringLiteral("/22x22/actions/") + name + QStringLiteral(".png")))
            return false;
    }
    return true;
}

} // namespace

TestIconTheme::TestIconTheme(const QStringList& iconNames)
    : previousName(QIcon::themeName())
    , previousPaths(QIcon::themeSearchPaths())
{
    valid = folder.isValid() && writeTheme(folder.path(), iconNames);
    // Only this folder is searched, so no icon of the machine's own themes is found.
    QIcon::setThemeSearchPaths({ folder.path() });
    // The name and search paths are switched even when writing failed; isValid() reports that
    // case.
    QIcon::setThemeName(themeName);
}

TestIconTheme::~TestIconTheme()
{
    QIcon::setThemeSearchPaths(previousPaths);
    QIcon::setThemeName(previousName);
}
