// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QMenu>

/**
 * The desktop's ready-made "&Help" menu: an About entry with the program's
 * name, version and description (from zavInit()) and About Qt.
 */
class ZavHelpMenu : public QMenu
{
    Q_OBJECT
public:
    explicit ZavHelpMenu(QWidget* parent = nullptr);
};
