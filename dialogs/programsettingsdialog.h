// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The modal dialog for the program-wide choices: save folder, autostart, start
 * minimised and minimise to the tray.
 */

#include "ui_programsettingsdialog.h"

#include <QDialog>

/**
 * Edits "save_path", "start_minimized", "tray" and the autostart switch of the
 * desktop integration, and keeps its own size under "ProgramSettingsdialog_size".
 *
 * The save folder is changed only through the folder chooser; choosing any
 * folder, even the one already shown, enables OK. The chooser's button shows
 * the icon theme's "document-open", or the text "Browse..." when the theme
 * has no such icon. Load, OK and Cancel behave as
 * in the other settings dialogs.
 */
class ProgramSettingsDialog : public QDialog, private Ui_ProgramSettingsDialog
{
    Q_OBJECT

public:
    explicit ProgramSettingsDialog(QWidget* parent = nullptr);
    ~ProgramSettingsDialog() override;

private slots:
    /** Lets the user choose the save folder; a cancelled chooser changes nothing. */
    void chooseSavePath();
    void saveAndClose();
    /** Writes every value, flushes the store and stores the dialog's size. */
    void saveSettings();
    /** Sets every control from the store and restores the dialog's size. */
    void loadSettings();
    void enableOkButton();

private:
    /** Shows @p path from its start, with the whole path as the tool tip. */
    void showSavePath(const QString& path);
};
