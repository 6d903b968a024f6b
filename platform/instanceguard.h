#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

/**
 * Lets one process at a time hold an id for this user, and lets later
 * processes hand it a text message.
 *
 * The holder keeps a kernel lock (flock) on a file in the user's private
 * runtime folder and listens on a local socket beside it. The kernel drops the
 * lock the moment the holder's process ends, however it ends, so whatever a
 * lock file contains, and whoever left it, never keeps a new holder out.
 *
 * Needs only QtCore and QtNetwork; create it after the application object,
 * since the socket server needs an event dispatcher to take messages.
 */
class InstanceGuard : public QObject
{
    Q_OBJECT
public:
    /** Takes @p id if no other guard holds it; see isRunning(). Does not wait. */
    explicit InstanceGuard(const QString& id, QObject* parent = nullptr);
    ~InstanceGuard() override;

    /**
     * True when another guard (in another process, or another object of this
     * one) held the id when this one was made. False when this guard holds it,
     * and also when there was no private folder to guard in (a warning is
     * printed then).
     */
    bool isRunning() const;

    /**
     * Sends @p message to the guard holding the id. Returns true once the
     * holder confirmed receipt, false when this guard holds the id itself or
     * no confirmation came within @p timeoutMs ms.
     */
    bool sendMessage(const QString& message, int timeoutMs);

    /**
     * Where the lock for @p id lives: a file in $XDG_RUNTIME_DIR when that is
     * a folder only this user can reach, otherwise in a private folder in the
     * temporary directory. Empty when neither can be had.
     */
    static QString lockFilePath(const QString& id);

signals:
    /** A message from another process arrived; the holder receives, others never do. */
    void messageReceived(const QString& message);

private:
    void release();
    void startServer();
    void acceptConnections();
    void readMessages(QLocalSocket* socket);

    QString m_lockPath;
    QString m_socketPath;
    int m_lockFd = -1;
    bool m_running = false;
    QLocalServer* m_server = nullptr;
};

/**
 * The guard id of a console watch on @p sourceKey: a device node, a video
 * file or a stream address. Existing paths are resolved to their canonical
 * form, so any name of the same device or file gives the same id; anything
 * else (such as a URL) is taken as written. Different sources give
 * different ids, so each can be watched by its own process.
 */
QString spyGuardId(const QString& sourceKey);
