// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QTimer>
#include <functional>

class QWidget;

/**
 * Answers the next modal widget that @p answer accepts (it returns true once
 * it has dealt with the widget). Polls from the event loop, so it also works
 * while the code under test is blocked in a nested exec(). If nothing is
 * answered within about @p timeoutMs, it rejects whatever modal dialog is
 * open, so a test fails instead of hanging.
 */
class ModalAnswerer
{
public:
    explicit ModalAnswerer(std::function<bool(QWidget*)> answer, int timeoutMs = 5000);
    bool answered() const { return done; }

private:
    QTimer timer;
    int ticks = 0;
    bool done = false;
};
