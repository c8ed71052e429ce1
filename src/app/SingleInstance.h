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
    // When neither works (no runtime folder) the process runs on alone as
    // primary without a listener.
    Role claim(const QString &message);
    bool isListening() const;

    // Sends `message` to a running instance; false when none answered.
    static bool forward(const QString &socketPath, const QString &message, int timeoutMs = 2000);

    static constexpr int MaxMessageBytes = 8192;

signals:
    // A later launch's argument ("" for a plain launch).
    void messageReceived(const QString &message);

private:
    void acceptConnections();

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
};

} // namespace quelton
