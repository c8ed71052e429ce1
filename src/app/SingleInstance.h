#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace quelton {

// One running Quelton per user: the first instance listens on a local socket
// in $XDG_RUNTIME_DIR (a 0700 folder); a later launch connects, forwards its
// argument (an action such as "--timeline", a "quelton://" address, or
// nothing: reopen) and exits. The listener only accepts peers running as the
// same user (SO_PEERCRED).
//
// Who is primary is decided by an flock on "<socket>.lock" beside the socket,
// held for the primary's lifetime and released by the kernel when it dies. A
// launch that cannot take the lock never becomes primary, even when the
// running instance is too busy to answer in time (two primaries would write
// one database); only the lock holder removes a socket file left by a dead
// instance.
//
// Threads: the GUI thread.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Role
    {
        None = 0,
        Primary,   // this process listens now
        Secondary, // another instance runs and took the message
    };

    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // "$XDG_RUNTIME_DIR/quelton/instance".
    static QString defaultSocketPath();

    // Becomes the primary instance, or hands `message` to the one that runs.
    // Secondary also when the running instance holds the lock but did not
    // take the message in time (it is busy). When there is no runtime folder
    // the process runs on alone as primary without a listener.
    Role claim(const QString &message);
    bool isListening() const;

    enum class Delivery
    {
        None = 0,
        Delivered,  // the running instance confirmed the whole message
        NoListener, // nothing listens: no socket file, or connecting was refused
        NoAnswer,   // connected, but no confirmation in time (a busy instance)
    };

    // Sends `message` to a running instance.
    static Delivery deliver(const QString &socketPath, const QString &message, int timeoutMs = 2000);
    // deliver() == Delivered.
    static bool forward(const QString &socketPath, const QString &message, int timeoutMs = 2000);

    static constexpr int MaxMessageBytes = 8192;

signals:
    // A later launch's argument ("" for a plain launch).
    void messageReceived(const QString &message);

private:
    void acceptConnections();
    bool takeLock();
    Role listen();

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
    int m_lockFd = -1; // held while this is the primary; closed on destruction
};

} // namespace quelton
