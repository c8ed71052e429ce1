#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace quelton {

// What is known about one model folder on disk. Plain functions; any thread
// (they read the file system, so not on the GUI thread for large folders).
namespace ModelFolder {

// The hidden record a download leaves in the model folder: the commit it
// was pinned to and, once it finished, the size of every file it fetched.
inline const QString DownloadRecordName = QStringLiteral(".quelton-download.json");

// Whether the folder holds a whole model: "config.json", "tokenizer.json"
// and the weights, which are every shard named by
// "model.safetensors.index.json" when the folder has one, else at least one
// "*.safetensors" file directly inside (case-sensitive). When a download
// record exists, its download must have finished and every file it lists must
// still have the recorded size.
bool isComplete(const QString &folder);

// Bytes of every non-hidden file under the folder (subfolders included); 0
// when it cannot be read.
qint64 sizeOnDisk(const QString &folder);

// Every file under the folder (relative paths) with its size and
// modification time in one text per file, to tell later which files changed.
QStringList snapshot(const QString &folder);

// The download record.
struct DownloadRecord
{
    QString repository;
    QString revision; // the commit
    bool finished = false;
    QList<QPair<QString, qint64>> files; // path, size
};
// Writes the record atomically. Throws ModelServiceRuntimeError(FileSystem).
void writeDownloadRecord(const QString &folder, const DownloadRecord &record);
// The record, or nullopt when there is none or it cannot be read.
std::optional<DownloadRecord> readDownloadRecord(const QString &folder);

} // namespace ModelFolder
} // namespace quelton
