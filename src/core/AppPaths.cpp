#include "AppPaths.h"

#include <QDir>
#include <QFile>

namespace quelton::AppPaths {

QString applicationSupport()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    return QDir::homePath() + QStringLiteral("/.local/share");
}

bool ensurePrivateDirectory(const QString &path)
{
    if (!QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

static QString privateSubfolder(const QString &parent, const QString &name)
{
    const QString path = parent + QLatin1Char('/') + name;
    ensurePrivateDirectory(path);
    return path;
}

QString queltFolder()
{
    return privateSubfolder(applicationSupport(), QStringLiteral("Quelt"));
}

QString recordingsFolder()
{
    return privateSubfolder(queltFolder(), QStringLiteral("recordings"));
}

QString databasePath()
{
    return queltFolder() + QStringLiteral("/db.sqlite3");
}

QString modelsFolder()
{
    return privateSubfolder(queltFolder(), QStringLiteral("models"));
}

QString diarizationFolder()
{
    return privateSubfolder(queltFolder(), QStringLiteral("diarization"));
}

QString logFilePath()
{
    return queltFolder() + QStringLiteral("/QueltLogs.txt");
}

} // namespace quelton::AppPaths
