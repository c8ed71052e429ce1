#include "app/SingleInstance.h"

#include "core/AppPaths.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace quelton {

namespace {

bool peerIsSameUser(QLocalSocket *socket)
{
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return false;
    return credentials.uid == ::getuid();
}

} // namespace

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent), m_socketPath(std::move(socketPath))
{}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString SingleInstance::defaultSocketPath()
{
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime + QStringLiteral("/quelton/instance");
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

SingleInstance::Delivery SingleInstance::deliver(const QString &socketPath, const QString &message,
                                                 int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(timeoutMs)) {
        const auto error = socket.error();
        return error == QLocalSocket::ServerNotFoundError || error == QLocalSocket::ConnectionRefusedError
                   ? Delivery::NoListener
                   : Delivery::NoAnswer;
    }
    QByteArray data = message.toUtf8().left(MaxMessageBytes - 1);
    data.replace('\n', ' ');
    socket.write(data + '\n');
    if (!socket.waitForBytesWritten(timeoutMs))
        return Delivery::NoAnswer;
    // The answer says the running instance read the whole line.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return Delivery::NoAnswer;
    }
    return socket.readLine().trimmed() == "ok" ? Delivery::Delivered : Delivery::NoAnswer;
}

bool SingleInstance::forward(const QString &socketPath, const QString &message, int timeoutMs)
{
    return deliver(socketPath, message, timeoutMs) == Delivery::Delivered;
}

bool SingleInstance::takeLock()
{
    const QByteArray lockPath = QFile::encodeName(m_socketPath + QStringLiteral(".lock"));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
}

SingleInstance::Role SingleInstance::claim(const QString &message)
{
    const QString folder = QFileInfo(m_socketPath).absolutePath();
    if (!AppPaths::ensurePrivateDirectory(folder)) {
        // No private runtime folder: nothing to coordinate through.
        return forward(m_socketPath, message) ? Role::Secondary : Role::Primary;
    }
    // The lock holder's listener may not be up yet (it took the lock a moment
    // ago), so a launch that lost the lock tries again for a short while.
    const QDeadlineTimer deadline(5000);
    while (true) {
        if (takeLock())
            return listen();
        const Delivery delivery = deliver(m_socketPath, message);
        if (delivery == Delivery::Delivered)
            return Role::Secondary;
        if (delivery == Delivery::NoAnswer || deadline.hasExpired()) {
            // A live instance holds the lock: never a second primary.
            return Role::Secondary;
        }
        QThread::msleep(20); // between the holder's flock() and its listen()
    }
}

SingleInstance::Role SingleInstance::listen()
{
    // We hold the lock, so any socket file is a dead instance's.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server->listen(m_socketPath))
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Role::Primary;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (!peerIsSameUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() >= MaxMessageBytes)
                    socket->abort();
                return;
            }
            const QString message = QString::fromUtf8(socket->readLine(MaxMessageBytes)).trimmed();
            // Handled before it is confirmed: a launch that got its "ok" knows its
            // message has been acted on.
            emit messageReceived(message);
            socket->write("ok\n");
            socket->flush();
            socket->disconnectFromServer();
        });
    }
}

} // namespace quelton
