#pragma once

#include <QApplication>
#include <QPointer>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

/**
 * A QApplication that lets only one instance per user and id run.
 *
 * The first instance holds a lock file and listens on a local socket, both
 * named from the id and the user id; later instances find the lock taken and
 * can send the first one a message. A lock left behind by a crashed instance is
 * recognised as stale and taken over.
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
    void startServer();
    void acceptConnections();
    void readMessages(QLocalSocket* socket);

    QString m_id;
    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    bool m_running = false;
    QLocalServer* m_server = nullptr;
    QPointer<QWidget> m_window;
    bool m_activateOnMessage = false;
};
