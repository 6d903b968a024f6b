#include "qtsingleapplication.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QWidget>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// A message is a 32-bit big-endian byte count followed by UTF-8 text; the
// receiver answers each one with a single byte so the sender knows it arrived.
constexpr char kAck = '\x06';
constexpr quint32 kMaxMessageSize = 1 << 20;
constexpr int kConnectRetryMs = 50;

// The guard's files must live where no other user can create or replace them,
// or someone else could pose as our first instance.
bool isPrivateDirectory(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// $XDG_RUNTIME_DIR when it is sound, otherwise a private folder in the
// temporary directory. QStandardPaths::RuntimeLocation would do the same
// but warns on every start when the variable is unset.
QString guardDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateDirectory(runtime))
        return runtime;
    const QString fallback
        = QDir::tempPath() + QStringLiteral("/qtsingleapp-") + QString::number(::getuid());
    ::mkdir(QFile::encodeName(fallback).constData(), 0700);
    if (isPrivateDirectory(fallback))
        return fallback;
    return QString();
}

// Socket paths are limited to about a hundred bytes, so the id is cut short
// and a hash of the whole id keeps different ids apart.
QString guardBaseName(const QString& id)
{
    QString safe;
    for (const QChar c : id.left(32))
        safe += (c.isLetterOrNumber() && c.unicode() < 128) || c == QLatin1Char('-')
                || c == QLatin1Char('_')
            ? c
            : QLatin1Char('_');
    const QByteArray hash
        = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
    return QStringLiteral("qtsingleapp-%1-%2-%3")
        .arg(safe, QString::fromLatin1(hash), QString::number(::getuid()));
}

// The folder's permissions already keep others out; the peer's credentials
// make sure of it even if a socket was put there some other way.
bool peerIsSameUser(const QLocalSocket& socket)
{
    struct ucred cred;
    socklen_t len = sizeof(cred);
    const int fd = int(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}

} // namespace

QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv)
    : QApplication(argc, argv)
    , m_id(id)
{
    const QString dir = guardDirectory();
    if (dir.isEmpty()) {
        qWarning("QtSingleApplication: no private folder for the instance guard; not guarding");
        return;
    }
    const QString base = dir + QLatin1Char('/') + guardBaseName(id);
    m_socketPath = base + QStringLiteral(".sock");
    m_lock = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    // No age limit: a lock is stale only when the process that wrote it is
    // gone, never because the first instance has simply run for a long time.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        startServer();
        return;
    }
    if (m_lock->error() == QLockFile::LockFailedError)
        m_running = true;
    else
        qWarning("QtSingleApplication: cannot create the lock file; not guarding");
}

QtSingleApplication::~QtSingleApplication()
{
    // Closing the server unlinks the socket by path, so it must happen while
    // the lock is still ours; otherwise it could delete a newer instance's socket.
    delete m_server;
    m_server = nullptr;
    m_lock.reset();
}

bool QtSingleApplication::isRunning() const
{
    return m_running;
}

bool QtSingleApplication::sendMessage(const QString& message, int timeout)
{
    if (!m_running)
        return false;
    const QDeadlineTimer deadline(timeout);
    QLocalSocket socket;
    // The first instance may have taken the lock but not be listening yet.
    for (;;) {
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        if (deadline.hasExpired())
            return false;
        const qint64 left = deadline.remainingTime();
        QThread::msleep(left < 0 ? kConnectRetryMs : qMin<qint64>(kConnectRetryMs, left));
    }
    if (!peerIsSameUser(socket))
        return false;

    const QByteArray text = message.toUtf8();
    if (quint32(text.size()) > kMaxMessageSize)
        return false;
    char header[4];
    qToBigEndian(quint32(text.size()), header);
    socket.write(header, sizeof(header));
    socket.write(text);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    if (!socket.waitForReadyRead(int(deadline.remainingTime())))
        return false;
    char ack = 0;
    const bool delivered = socket.getChar(&ack) && ack == kAck;
    socket.disconnectFromServer();
    return delivered;
}

void QtSingleApplication::setActivationWindow(QWidget* window, bool activateOnMessage)
{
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
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->raise();
    m_window->activateWindow();
}

void QtSingleApplication::startServer()
{
    // We hold the lock, so a socket file left here belongs to a crashed
    // instance and can go.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        qWarning("QtSingleApplication: cannot listen on %s: %s", qPrintable(m_socketPath),
            qPrintable(m_server->errorString()));
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &QtSingleApplication::acceptConnections);
}

void QtSingleApplication::acceptConnections()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsSameUser(*socket)) {
            socket->abort();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readMessages(socket); });
        // Data may have arrived together with the connection.
        if (socket->bytesAvailable() > 0)
            readMessages(socket);
    }
}

void QtSingleApplication::readMessages(QLocalSocket* socket)
{
    while (socket->bytesAvailable() >= 4) {
        char header[4];
        socket->peek(header, sizeof(header));
        const quint32 size = qFromBigEndian<quint32>(header);
        if (size > kMaxMessageSize) {
            socket->abort();
            return;
        }
        if (socket->bytesAvailable() < qint64(sizeof(header)) + size)
            return;
        socket->skip(sizeof(header));
        const QString message = QString::fromUtf8(socket->read(size));
        socket->putChar(kAck);
        socket->flush();
        emit messageReceived(message);
        if (m_activateOnMessage)
            activateWindow();
    }
}
