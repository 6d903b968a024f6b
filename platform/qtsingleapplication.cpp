// SPDX-License-Identifier: GPL-2.0-or-later
#include "qtsingleapplication.h"

#include "instanceguard.h"

#include <QWidget>

// The guard is made after the QApplication base because it needs the application object; it takes
// or finds the id at once, so isRunning() holds from here on.
QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv)
    : QApplication(argc, argv)
    , m_guard(std::make_unique<InstanceGuard>(id))
{
    // Relays each message, then raises the window only when setActivationWindow() asked for it.
    connect(m_guard.get(), &InstanceGuard::messageReceived, this, [this](const QString& message) {
        emit messageReceived(message);
        if (m_activateOnMessage)
            activateWindow();
    });
}

QtSingleApplication::~QtSingleApplication() = default;

bool QtSingleApplication::isRunning() const
{
    return m_guard->isRunning();
}

bool QtSingleApplication::sendMessage(const QString& message, int timeout)
{
    return m_guard->sendMessage(message, timeout);
}

void QtSingleApplication::setActivationWindow(QWidget* window, bool activateOnMessage)
{
    // A QPointer, so a window deleted later reads as null and activateWindow() does nothing.
    m_window = window;
    m_activateOnMessage = activateOnMessage;
}

QWidget* QtSingleApplication::activationWindow() const
{
    return m_window;
}

void QtSingleApplication::activateWindow()
{
    if (!m_window)
        return;
    if (m_window->isMinimized())
        m_window->showNormal();
    // Clearing only the minimised bit keeps any maximised or full-screen state.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->raise();
    m_window->activateWindow();
}
