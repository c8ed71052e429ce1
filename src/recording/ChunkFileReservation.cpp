#include "ChunkFileReservation.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace quelton {

namespace {

constexpr int kMaxSuffix = 1000;

QString candidate(const QString &path, int attempt)
{
    if (attempt == 1)
        return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    QString base = path;
    if (!suffix.isEmpty())
        base.chop(suffix.size() + 1);
    return base + QLatin1Char('_') + QString::number(attempt) +
           (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

} // namespace

QString reserveChunkFile(const QString &path)
{
    for (int attempt = 1; attempt <= kMaxSuffix; ++attempt) {
        const QString name = candidate(path, attempt);
        const int fd =
            ::open(QFile::encodeName(name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        if (errno != EEXIST) {
            throw std::runtime_error("Cannot create chunk file " + name.toStdString() + ": " +
                                     std::strerror(errno));
        }
    }
    throw std::runtime_error("No free chunk file name for " + path.toStdString());
}

} // namespace quelton
