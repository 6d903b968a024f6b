#include "instanceguard.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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
// Each retry means a holder released the lock between our open() and our
// flock(); a handful covers any realistic run of such exits.
constexpr int kLockAttempts = 8;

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

QString guardBasePath(const QString& id)
{
    const QString dir = guardDirectory();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + guardBaseName(id);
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

enum class LockResult
{
    Taken,
    HeldElsewhere,
    Failed
};

// flock() belongs to the open file, so the kernel drops it when the holder's
// process ends, even by SIGKILL, and never looks at what the file contains.
// The file is opened read-only because flock() needs no more, which also
// copes with a lock file someone made read-only.
LockResult takeLock(const QString& path, int* fdOut, int* errorOut)
{
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        // CLOEXEC: a child we start must not keep our lock alive after we die.
        const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            *errorOut = errno;
            return LockResult::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK)
                return LockResult::HeldElsewhere;
            if (error == EINTR)
                continue;
            *errorOut = error;
            return LockResult::Failed;
        }
        // A releasing holder deletes the file before it lets go. If that
        // happened between our open() and flock(), we hold a file nobody else
        // will open, so start again with the one now at the path.
        struct stat opened;
        struct stat named;
        if (::fstat(fd, &opened) == 0 && ::lstat(name.constData(), &named) == 0
            && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            *fdOut = fd;
            return LockResult::Taken;
        }
        ::close(fd);
    }
    *errorOut = EAGAIN;
    return LockResult::Failed;
}

} // namespace

InstanceGuard::InstanceGuard(const QString& id, QObject* parent)
    : QObject(parent)
{
    const QString base = guardBasePath(id);
    if (base.isEmpty()) {
        qWarning("InstanceGuard: no private folder for the instance guard; not guarding");
        return;
    }
    m_lockPath = base + QStringLiteral(".lock");
    m_socketPath = base + QStringLiteral(".sock");
    int error = 0;
    switch (takeLock(m_lockPath, &m_lockFd, &error)) {
    case LockResult::Taken:
        startServer();
        break;
    case LockResult::HeldElsewhere:
        m_running = true;
        break;
    case LockResult::Failed:
        qWarning("InstanceGuard: cannot lock %s: %s; not guarding", qPrintable(m_lockPath),
            std::strerror(error));
        break;
    }
}

InstanceGuard::~InstanceGuard()
{
    release();
}

void InstanceGuard::release()
{
    // Both files go by path, so only while the lock is still ours: otherwise
    // they could be a newer holder's. The lock file is removed so that one
    // per watched source does not pile up in the runtime folder.
    delete m_server;
    m_server = nullptr;
    if (m_lockFd >= 0) {
        ::unlink(QFile::encodeName(m_lockPath).constData());
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

bool InstanceGuard::isRunning() const
{
    return m_running;
}

QString InstanceGuard::lockFilePath(const QString& id)
{
    const QString base = guardBasePath(id);
    return base.isEmpty() ? QString() : base + QStringLiteral(".lock");
}

bool InstanceGuard::sendMessage(const QString& message, int timeoutMs)
{
    if (!m_running)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The holder may have taken the lock but not be listening yet.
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

void InstanceGuard::startServer()
{
    // We hold the lock, so a socket file left here belongs to a holder that
    // died and can go.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        qWarning("InstanceGuard: cannot listen on %s: %s", qPrintable(m_socketPath),
            qPrintable(m_server->errorString()));
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &InstanceGuard::acceptConnections);
}

void InstanceGuard::acceptConnections()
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

void InstanceGuard::readMessages(QLocalSocket* socket)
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
    }
}

QString spyGuardId(const QString& sourceKey)
{
    const QFileInfo info(sourceKey);
    const QString canonical = info.exists() ? info.canonicalFilePath() : QString();
    return QStringLiteral("zav-videocamera-spy:") + (canonical.isEmpty() ? sourceKey : canonical);
}
