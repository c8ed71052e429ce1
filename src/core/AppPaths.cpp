#include "AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // Each missing folder is made 0700 by mkdir itself: a folder made open and
    // restricted afterwards could be entered (and a handle kept) in between.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    qsizetype slash = 0;
    while (slash >= 0) {
        slash = clean.indexOf(QLatin1Char('/'), slash + 1);
        const QString prefix = slash < 0 ? clean : clean.left(slash);
        if (::mkdir(QFile::encodeName(prefix).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    // An existing folder (an older build's, or one made by hand) is corrected.
    return QFileInfo(clean).isDir() && ::chmod(QFile::encodeName(clean).constData(), 0700) == 0;
}

bool ensurePrivateFile(const QString &path)
{
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool restricted = ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return restricted;
}

void restrictIfPresent(const QString &path)
{
    ::chmod(QFile::encodeName(path).constData(), 0600); // ENOENT: nothing to restrict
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
