#include "modalanswerer.h"

#include <QApplication>
#include <QDialog>

ModalAnswerer::ModalAnswerer(std::function<bool(QWidget*)> answer)
{
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible() && answer(modal)) {
            done = true;
            timer.stop();
            return;
        }
        if (++ticks > 500) {
            timer.stop();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
        }
    });
    timer.start();
}
