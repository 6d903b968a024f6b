// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QApplication>
#include <QPointer>
#include <memory>

class InstanceGuard;

/**
 * A QApplication that lets only one instance per user and id run.
 *
 * The guarding is an InstanceGuard's: the first instance holds the id, later
 * instances find it held and can send the first one a message. An instance
 * that ended in any way, even by a crash, no longer holds the id, and a lock
 * file it left behind does not matter.
 */
class QtSingleApplication : public QApplication
{
    Q_OBJECT
public:
    QtSingleApplication(const QString& id, int& argc, char** argv);
    ~QtSingleApplication() override;

    /** True when another instance with the same id runs for this user. */
    bool isRunning() const;

    /** Sends @p message to the running instance; false when it did not arrive within @p timeout ms.
     */
    bool sendMessage(const QString& message, int timeout = 5000);

    /** The window that a message de-minimises, raises and activates when @p activateOnMessage is
     * set. */
    void setActivationWindow(QWidget* window, bool activateOnMessage = true);
    QWidget* activationWindow() const;

public slots:
    /** De-minimises, raises and activates the activation window. */
    void activateWindow();

signals:
    void messageReceived(const QString& message);

private:
    // Not a Qt child: it must go while the application still has its event
    // dispatcher, before ~QApplication runs.
    std::unique_ptr<InstanceGuard> m_guard;
    QPointer<QWidget> m_window;
    bool m_activateOnMessage = false;
};
