// SPDX-License-Identifier: GPL-2.0-or-later
#include "instanceguard.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A message is a 32-bit big-endian byte count followed by UTF-8 text; the
// receiver answers each one with a single byte so the sender knows it arrived.
constexpr char kAck = '\x06';
constexpr quint32 kMaxMessageSize = 1 << 20;
constexpr int kConnectRetryMs = 20;
constexpr int kListenBacklog = 16;
// Each retry means a holder released the lock between our open() and our
// flock(); a handful covers any realistic run of such exits.
constexpr int kLockAttempts = 8;
// "/path\n" or "@name\n"; a socket address holds at most 108 bytes anyway.
constexpr qint64 kMaxAddressFileSize = 512;

// The guard's files must live where no other user can create or replace them,
// or someone else could pose as our first instance or hold our lock.
bool isPrivateDirectory(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

/** Makes the folder @p path when it is missing; true when it is ours alone. */
bool privateDirectoryAt(const QString& path)
{
    ::mkdir(QFile::encodeName(path).constData(), 0700);
    return isPrivateDirectory(path);
}

// $XDG_RUNTIME_DIR when it is sound, otherwise a private folder in the
// temporary directory. QStandardPaths::RuntimeLocation would do the same
// but warns on every start when the variable is unset.
QString guardDirectory()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateDirectory(runtime))
        return runtime;
    const QString temporary
        = QDir::tempPath() + QStringLiteral("/qtsingleapp-") + QString::number(::getuid());
    if (privateDirectoryAt(temporary))
        return temporary;
    // In a temporary directory shared by all, another user can make that
    // folder first, or it was opened up: a lock held in it by someone else
    // would keep every instance out. The cache folder is in the user's home;
    // it is named per machine because a home folder may be shared by several.
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        return QString();
    QDir().mkpath(cache);
    const QString fallback = cache + QStringLiteral("/qtsingleapp-")
        + QSysInfo::machineHostName().remove(QLatin1Char('/'));
    if (!privateDirectoryAt(fallback))
        return QString();
    qWarning("InstanceGuard: %s is not private to this user; guarding in %s instead",
        qPrintable(temporary), qPrintable(fallback));
    return fallback;
}

// Only a hash of the id: every id gives a short name, and nothing of an id
// (a stream address with a password in it, say) shows in a file name.
QString guardBasePath(const QString& id)
{
    const QString dir = guardDirectory();
    if (dir.isEmpty())
        return QString();
    const QByteArray hash
        = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    return dir + QStringLiteral("/qtsingleapp-") + QString::fromLatin1(hash);
}

QString addressFilePath(const QString& basePath)
{
    return basePath + QStringLiteral(".address");
}

/** "/path" names a socket file, "@name" a name in the abstract namespace. */
struct SocketAddress
{
    sockaddr_un address = {};
    socklen_t length = 0;
};

bool toSocketAddress(const QByteArray& text, SocketAddress* out)
{
    const bool abstract = text.startsWith('@');
    if (text.size() < 2 || (!abstract && !text.startsWith('/')) || text.contains('\0'))
        return false;
    // A file's path ends in a zero byte; an abstract name starts with one instead of '@'.
    const int size = text.size() + (abstract ? 0 : 1);
    if (size > int(sizeof(out->address.sun_path)))
        return false;
    *out = SocketAddress();
    out->address.sun_family = AF_UNIX;
    std::memcpy(out->address.sun_path, text.constData(), size_t(text.size()));
    if (abstract)
        out->address.sun_path[0] = '\0';
    out->length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(size));
    return true;
}

// The folder's permissions keep others from socket files, not from names in
// the abstract namespace; the peer's credentials settle it for both.
bool peerIsSameUser(int fd)
{
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0)
        return false;
    return cred.uid == ::getuid();
}

int listenOn(const SocketAddress& address)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0
        || ::listen(fd, kListenBacklog) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

QByteArray randomHex()
{
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex();
}

bool writeAddressFile(const QString& path, const QByteArray& address)
{
    // Whole or not at all, since a sender may read it meanwhile: written under
    // another name and renamed. Not synced: it means nothing after a reboot.
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = target + '.' + QByteArray::number(::getpid());
    const int fd = ::open(
        temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray line = address + '\n';
    const bool written = ::write(fd, line.constData(), size_t(line.size())) == line.size();
    if (::close(fd) != 0 || !written || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

QByteArray readAddressFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray text(kMaxAddressFileSize, '\0');
    const ssize_t got = ::read(fd, text.data(), size_t(text.size()));
    ::close(fd);
    text.truncate(got < 0 ? 0 : int(got));
    if (!text.endsWith('\n') || text.count('\n') != 1)
        return QByteArray();
    text.chop(1);
    return text;
}

/** A connected socket to the holder that @p basePath's address file names, or -1. */
int connectToHolder(const QString& basePath)
{
    SocketAddress address;
    if (!toSocketAddress(readAddressFile(addressFilePath(basePath)), &address))
        return -1;
    // Non-blocking: a holder that does not accept must not hold up the connect.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    int result;
    do {
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address.address), address.length);
    } while (result != 0 && errno == EINTR);
    if (result != 0 || !peerIsSameUser(fd)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

/** Runs the event loop for up to @p ms ms, or a short while when @p ms is negative (no limit). */
void waitBriefly(qint64 ms)
{
    QEventLoop loop;
    QTimer::singleShot(int(ms < 0 ? kConnectRetryMs : qMin<qint64>(kConnectRetryMs, ms)), &loop,
        &QEventLoop::quit);
    loop.exec();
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

int defaultPort(const QString& scheme)
{
    static const QHash<QString, int> ports {
        { QStringLiteral("http"), 80 },
        { QStringLiteral("https"), 443 },
        { QStringLiteral("rtsp"), 554 },
        { QStringLiteral("rtmp"), 1935 },
        { QStringLiteral("ftp"), 21 },
    };
    return ports.value(scheme, -1);
}

/**
 * @p text as one writing of a network address: QUrl already lowers the case
 * of scheme and host; a default port and an empty path are dropped or filled
 * in, and "." and ".." segments resolved. Anything without a host stays as it is.
 */
QString normalAddress(const QString& text)
{
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return text;
    url = url.adjusted(QUrl::NormalizePathSegments);
    if (url.port() == defaultPort(url.scheme()))
        url.setPort(-1);
    if (url.path().isEmpty())
        url.setPath(QStringLiteral("/"));
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

InstanceGuard::InstanceGuard(const QString& id, QObject* parent)
    : QObject(parent)
    , m_basePath(guardBasePath(id))
{
    if (m_basePath.isEmpty()) {
        qWarning("InstanceGuard: no private folder for the instance guard; not guarding");
        return;
    }
    const QString lockPath = m_basePath + QStringLiteral(".lock");
    int error = 0;
    switch (takeLock(lockPath, &m_lockFd, &error)) {
    case LockResult::Taken:
        startServer();
        break;
    case LockResult::HeldElsewhere:
        m_running = true;
        break;
    case LockResult::Failed:
        qWarning("InstanceGuard: cannot lock %s: %s; not guarding", qPrintable(lockPath),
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
    delete m_listener;
    m_listener = nullptr;
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        m_listenFd = -1;
    }
    // The files go by path, so only while the lock is still ours: otherwise
    // they could be a newer holder's. The lock file is removed too, so that
    // one per watched source does not pile up in the runtime folder.
    if (m_lockFd >= 0) {
        if (!m_socketFile.isEmpty())
            ::unlink(QFile::encodeName(m_socketFile).constData());
        ::unlink(QFile::encodeName(addressFilePath(m_basePath)).constData());
        ::unlink(QFile::encodeName(m_basePath + QStringLiteral(".lock")).constData());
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
    const QByteArray text = message.toUtf8();
    if (quint32(text.size()) > kMaxMessageSize)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    // The holder may have taken the lock but not be listening yet, or be a
    // new holder that has not yet replaced a dead one's address.
    int fd;
    while ((fd = connectToHolder(m_basePath)) < 0) {
        if (deadline.hasExpired())
            return false;
        waitBriefly(deadline.remainingTime());
    }
    QLocalSocket socket;
    if (!socket.setSocketDescriptor(fd)) {
        ::close(fd);
        return false;
    }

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
    // We hold the lock, so whatever a holder before us left here is stale.
    const QString addressFile = addressFilePath(m_basePath);
    ::unlink(QFile::encodeName(addressFile).constData());

    const QString socketFile = m_basePath + QStringLiteral(".sock");
    QByteArray address = QFile::encodeName(socketFile);
    SocketAddress socketAddress;
    if (toSocketAddress(address, &socketAddress)) {
        ::unlink(address.constData());
        m_listenFd = listenOn(socketAddress);
        if (m_listenFd >= 0)
            m_socketFile = socketFile;
    }
    if (m_listenFd < 0) {
        // The folder's path is too long for a socket file, or the file cannot
        // be made there. The abstract namespace has no permissions: the random
        // part keeps anyone from taking the name before us.
        address = QByteArrayLiteral("@qtsingleapp-") + QByteArray::number(::getuid()) + '-'
            + randomHex();
        if (toSocketAddress(address, &socketAddress))
            m_listenFd = listenOn(socketAddress);
    }
    if (m_listenFd < 0 || !writeAddressFile(addressFile, address)) {
        // Still the holder: later instances are refused, they only cannot reach us.
        qWarning("InstanceGuard: cannot take messages from later instances: %s",
            m_listenFd < 0 ? std::strerror(errno) : "the address cannot be written");
        if (m_listenFd >= 0)
            ::close(m_listenFd);
        m_listenFd = -1;
        return;
    }
    m_listener = new QSocketNotifier(m_listenFd, QSocketNotifier::Read, this);
    connect(m_listener, &QSocketNotifier::activated, this, &InstanceGuard::acceptConnections);
}

void InstanceGuard::acceptConnections()
{
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        if (!peerIsSameUser(fd)) {
            ::close(fd);
            continue;
        }
        auto* socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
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
    QFileInfo info(sourceKey);
    const QUrl url(sourceKey);
    // FFmpeg's "file:" prefix names the same file.
    if (!info.exists() && url.isLocalFile())
        info.setFile(url.toLocalFile());
    const QString canonical = info.exists() ? info.canonicalFilePath() : QString();
    return QStringLiteral("zav-videocamera-spy:")
        + (canonical.isEmpty() ? normalAddress(sourceKey) : canonical);
}
