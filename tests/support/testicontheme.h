// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QStringList>
#include <QTemporaryDir>

/**
 * An icon theme made for one test: a temporary folder holding a theme with
 * exactly the named icons, made the application's theme for as long as the
 * object lives. With no names, every theme lookup finds nothing, as on a
 * desktop without an icon theme.
 */
class TestIconTheme
{
public:
    explicit TestIconTheme(const QStringList& iconNames);
    /** Puts back the theme name and search paths that were in use before. */
    ~TestIconTheme();

    TestIconTheme(const TestIconTheme&) = delete;
    TestIconTheme& operator=(const TestIconTheme&) = delete;

    /** Whether the theme's files could be written. */
    bool isValid() const { return valid; }

private:
    QTemporaryDir folder;
    QString previousName;
    QStringList previousPaths;
    bool valid = false;
};
