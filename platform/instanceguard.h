// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>
#include <QString>

class QLocalSocket;
class QSocketNotifier;

/**
 * Lets one process at a time hold an id for this user, and lets later
 * processes hand it a text message.
 *
 * The holder keeps a kernel lock (flock) on a file in a folder private to the
 * user. The kernel drops the lock the moment the holder's process ends,
 * however it ends, so whatever a lock file contains, and whoever left it,
 * never keeps a new holder out. The lock alone decides who holds the id.
 *
 * Messages travel over a local socket that the holder names in an address
 * file beside the lock: a socket file beside the lock when its path fits a
 * socket address (about a hundred bytes), otherwise a name with a random part
 * in Linux's abstract socket namespace, so any folder will do. Both ends check
 * that the other runs as the same user.
 *
 * Needs only QtCore and QtNetwork; create it after the application object,
 * since taking messages needs an event dispatcher.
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
     * no confirmation came within @p timeoutMs ms. Runs the event loop while
     * it waits for a holder that is not listening yet.
     */
    bool sendMessage(const QString& message, int timeoutMs);

    /**
     * Where the lock for @p id lives: a file in $XDG_RUNTIME_DIR when that is
     * a folder only this user can reach, otherwise in a private folder in the
     * temporary directory, or, should someone else own that folder or be let
     * into it, in the user's cache folder. Empty when none can be had.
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

    QString m_basePath;
    int m_lockFd = -1;
    int m_listenFd = -1;
    QString m_socketFile;
    bool m_running = false;
    QSocketNotifier* m_listener = nullptr;
};

/**
 * The guard id of a console watch on @p sourceKey: a device node, a video
 * file or a stream address. Existing paths are resolved to their canonical
 * form, so any name of the same device or file gives the same id; addresses
 * are compared in a normal form (scheme and host in any case, a default port
 * or an empty path written or not); anything else is taken as written.
 * Different sources give different ids, so each can be watched by its own
 * process.
 */
QString spyGuardId(const QString& sourceKey);
