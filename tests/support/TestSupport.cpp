#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace quelton::test {

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    }
    return true;
}

QString sourceDir()
{
    return qEnvironmentVariable("QUELTON_TEST_SOURCE_DIR", QStringLiteral(".."));
}

QString scratchFile(const QString &name)
{
    static const QString folder = scratchDir();
    return folder + QLatin1Char('/') + name;
}

std::filesystem::path scratchPath()
{
    return std::filesystem::path(scratchDir().toStdString());
}

FfprobeOutput ffprobe(const QString &path, const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("ffprobe"),
                  QStringList{QStringLiteral("-v"), QStringLiteral("error")} + arguments +
                      QStringList{QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    FfprobeOutput output;
    if (!process.waitForFinished(60000))
        return output;
    output.clean = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0 &&
                   process.readAllStandardError().trimmed().isEmpty();
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            output.lines.append(line.trimmed());
    }
    return output;
}

QString scratchDir()
{
    static QTemporaryDir root;
    const QString path = root.path() + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QDir().mkpath(path);
    return path;
}

StandardOutputWatch::StandardOutputWatch()
{
    std::fflush(stdout);
    m_saved = ::dup(STDOUT_FILENO);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[1]);
        m_read = fds[0];
    }
}

StandardOutputWatch::~StandardOutputWatch()
{
    std::fflush(stdout);
    contains(""); // what is still in the pipe
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    if (m_read >= 0)
        ::close(m_read);
    // Passed on, so the test's output still shows it.
    std::fwrite(m_text.data(), 1, m_text.size(), stdout);
    std::fflush(stdout);
}

bool StandardOutputWatch::contains(const char *text)
{
    char chunk[4096];
    ssize_t n;
    while (m_read >= 0 && (n = ::read(m_read, chunk, sizeof chunk)) > 0)
        m_text.append(chunk, size_t(n));
    return m_text.find(text) != std::string::npos;
}

} // namespace quelton::test
