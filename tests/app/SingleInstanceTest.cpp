#include "app/SingleInstance.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace quelton;

namespace {

// Forwards from another thread: the listener answers from this thread's loop.
bool forwardFromAnotherThread(const QString &path, const QString &message)
{
    QFuture<bool> sent = QtConcurrent::run([=] { return SingleInstance::forward(path, message); });
    test::waitUntil([&] { return sent.isFinished(); });
    return sent.result();
}

} // namespace

TEST(SingleInstance, TheFirstListensAndLaterLaunchesHandOverTheirArgument)
{
    const QString path = test::scratchDir() + QStringLiteral("/run/quelton/instance");
    SingleInstance first(path);
    ASSERT_EQ(first.claim(QString()), SingleInstance::Role::Primary);
    EXPECT_TRUE(first.isListening());
    EXPECT_EQ(QFileInfo(QFileInfo(path).absolutePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
              0)
        << "the socket's folder is private";

    QStringList received;
    QObject::connect(&first, &SingleInstance::messageReceived, [&](const QString &m) { received << m; });
    for (const QString &message :
         {QStringLiteral("--settings"), QStringLiteral("quelton://login-callback?code=a&state=b"), QString(),
          QStringLiteral("two\nlines")})
        EXPECT_TRUE(forwardFromAnotherThread(path, message));
    ASSERT_TRUE(test::waitUntil([&] { return received.size() == 4; }));
    EXPECT_EQ(received, (QStringList{QStringLiteral("--settings"),
                                     QStringLiteral("quelton://login-callback?code=a&state=b"), QString(),
                                     QStringLiteral("two lines")}));
}

TEST(SingleInstance, ASocketLeftByADeadInstanceIsTakenOver)
{
    const QString path = test::scratchDir() + QStringLiteral("/stale/instance");
    QDir().mkpath(QFileInfo(path).absolutePath());
    // What a killed instance leaves: a bound socket file nobody listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(path));

    SingleInstance next(path);
    EXPECT_EQ(next.claim(QString()), SingleInstance::Role::Primary);
    EXPECT_TRUE(next.isListening());
    EXPECT_TRUE(forwardFromAnotherThread(path, QStringLiteral("--settings")));
}

// A primary whose event loop is busy cannot answer in time; a later launch must not take
// its socket and run as a second primary on the same database.
TEST(SingleInstance, ABusyInstanceKeepsItsPlace)
{
    const QString path = test::scratchDir() + QStringLiteral("/busy/instance");
    SingleInstance first(path);
    ASSERT_EQ(first.claim(QString()), SingleInstance::Role::Primary);

    // This thread runs no event loop while the other launch tries: the first stays silent.
    QFuture<SingleInstance::Role> later = QtConcurrent::run([path] {
        SingleInstance second(path);
        return second.claim(QStringLiteral("--settings"));
    });
    later.waitForFinished();
    EXPECT_EQ(later.result(), SingleInstance::Role::Secondary);

    EXPECT_TRUE(first.isListening());
    EXPECT_TRUE(QFileInfo::exists(path)) << "the busy instance's socket is still in place";
    QStringList received;
    QObject::connect(&first, &SingleInstance::messageReceived, [&](const QString &m) { received << m; });
    EXPECT_TRUE(forwardFromAnotherThread(path, QStringLiteral("--timeline")));
    ASSERT_TRUE(test::waitUntil([&] { return received.contains(QStringLiteral("--timeline")); }));
}

TEST(SingleInstance, TheLockIsFreedWithItsHolder)
{
    const QString path = test::scratchDir() + QStringLiteral("/handover/instance");
    {
        SingleInstance first(path);
        ASSERT_EQ(first.claim(QString()), SingleInstance::Role::Primary);
        EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral(".lock")));
    }
    SingleInstance next(path);
    EXPECT_EQ(next.claim(QString()), SingleInstance::Role::Primary);
    EXPECT_TRUE(next.isListening());
}
