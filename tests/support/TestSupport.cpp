#include "TestSupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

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

} // namespace quelton::test
