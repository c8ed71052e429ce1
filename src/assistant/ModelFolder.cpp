#include "ModelFolder.h"

#include "assistant/ModelServiceError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <optional>

namespace quelton::ModelFolder {

namespace {

bool isFile(const QString &path)
{
    return QFileInfo(path).isFile();
}

// The shards the weight index names, or nullopt when the index is unreadable.
std::optional<QStringList> indexedShards(const QString &indexPath)
{
    QFile file(indexPath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonValue map = document.object().value(QStringLiteral("weight_map"));
    if (!map.isObject() || map.toObject().isEmpty())
        return std::nullopt;
    QStringList shards;
    for (const QJsonValue value : map.toObject()) {
        const QString shard = value.toString();
        if (shard.isEmpty() || shard.contains(QLatin1Char('/')) || shard.contains(QLatin1Char('\\')) ||
            shard == QLatin1String("..") || shard == QLatin1String("."))
            return std::nullopt;
        if (!shards.contains(shard))
            shards.append(shard);
    }
    return shards;
}

bool hasWeights(const QString &folder)
{
    const QString index = folder + QStringLiteral("/model.safetensors.index.json");
    if (QFileInfo::exists(index)) {
        const auto shards = indexedShards(index);
        if (!shards)
            return false;
        for (const auto &shard : *shards)
            if (!isFile(folder + QLatin1Char('/') + shard))
                return false;
        return true;
    }
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const auto &name : names)
        if (name.endsWith(QLatin1String(".safetensors"), Qt::CaseSensitive))
            return true;
    return false;
}

} // namespace

bool isComplete(const QString &folder)
{
    if (!isFile(folder + QStringLiteral("/config.json")) ||
        !isFile(folder + QStringLiteral("/tokenizer.json")))
        return false;
    if (!hasWeights(folder))
        return false;
    if (QFileInfo::exists(folder + QLatin1Char('/') + DownloadRecordName)) {
        const auto record = readDownloadRecord(folder);
        if (!record || !record->finished)
            return false;
        for (const auto &[path, size] : record->files) {
            const QFileInfo info(folder + QLatin1Char('/') + path);
            if (!info.isFile() || info.size() != size)
                return false;
        }
    }
    return true;
}

qint64 sizeOnDisk(const QString &folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isFile())
            total += info.size();
    }
    return total;
}

QStringList snapshot(const QString &folder)
{
    QStringList files;
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        files.append(root.relativeFilePath(info.filePath()) + QLatin1Char('\t') +
                     QString::number(info.size()) + QLatin1Char('\t') +
                     QString::number(info.lastModified().toMSecsSinceEpoch()) + QLatin1Char('\t') +
                     QString::number(info.metadataChangeTime().toMSecsSinceEpoch()));
    }
    files.sort();
    return files;
}

void writeDownloadRecord(const QString &folder, const DownloadRecord &record)
{
    QJsonArray files;
    for (const auto &[path, size] : record.files)
        files.append(QJsonObject{{QStringLiteral("path"), path}, {QStringLiteral("size"), size}});
    const QJsonObject object{{QStringLiteral("repository"), record.repository},
                             {QStringLiteral("revision"), record.revision},
                             {QStringLiteral("finished"), record.finished},
                             {QStringLiteral("files"), files}};
    QSaveFile file(folder + QLatin1Char('/') + DownloadRecordName);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson()) < 0 || !file.commit())
        throw ModelServiceRuntimeError(
            ModelServiceRuntimeError::Kind::FileSystem,
            QStringLiteral("Could not write the download record in %1: %2").arg(folder, file.errorString()));
}

std::optional<DownloadRecord> readDownloadRecord(const QString &folder)
{
    QFile file(folder + QLatin1Char('/') + DownloadRecordName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject o = document.object();
    DownloadRecord record;
    record.repository = o.value(QStringLiteral("repository")).toString();
    record.revision = o.value(QStringLiteral("revision")).toString();
    record.finished = o.value(QStringLiteral("finished")).toBool();
    for (const QJsonValue value : o.value(QStringLiteral("files")).toArray()) {
        const QJsonObject f = value.toObject();
        const QString path = f.value(QStringLiteral("path")).toString();
        if (path.isEmpty() || path.startsWith(QLatin1Char('/')) ||
            path.split(QLatin1Char('/')).contains(QStringLiteral("..")))
            return std::nullopt;
        record.files.append({path, qint64(f.value(QStringLiteral("size")).toDouble(-1))});
    }
    return record;
}

} // namespace quelton::ModelFolder
