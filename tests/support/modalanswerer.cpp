// SPDX-License-Identifier: GPL-2.0-or-later
#include "modalanswerer.h"

#include <QApplication>
#include <QDialog>

ModalAnswerer::ModalAnswerer(std::function<bool(QWidget*)> answer, int timeoutMs)
{
    const int interval = 10;
    timer.setInterval(interval);
    // The default 5000 ms at 10 ms ticks allows 500 ticks, so the reject comes on the 501st poll
    // without an answer.
    QObject::connect(&timer, &QTimer::timeout, [this, answer, ticksAllowed = timeoutMs / interval] {
        QWidget* modal = QApplication::activeModalWidget();
        // Only a visible modal widget is offered to answer; a false return keeps polling.
        if (modal && modal->isVisible() && answer(modal)) {
            done = true;
            timer.stop();
            return;
        }
        if (++ticks > ticksAllowed) {
            timer.stop();
            // Only a QDialog is rejected; the timer stops in either case.
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        }
    });
    timer.start();
}
