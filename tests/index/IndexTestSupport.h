#pragma once

#include "store/DatabaseManager.h"
#include "store/Records.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace quelton::test {

// A tiny random-weight encoder written by make_index_model.py into `folder`,
// with NumPy's pooled vectors for `texts` (prefixed "passage: "/"query: ").
struct TinyEncoder
{
    QString folder;
    QHash<QString, std::vector<double>> reference;
};
TinyEncoder writeTinyEncoder(const QString &folder, const QStringList &texts);

// A fresh database file in a scratch folder, opened.
struct IndexDatabase
{
    IndexDatabase();
    QString path;
    std::unique_ptr<DatabaseManager> db;
};

RecordingSegment makeRecording(const QDateTime &start, double seconds, const QString &mediaType,
                               const QString &filePath = {});
Transcript makeTranscript(const QString &recordingID, double start, double end, const QString &text);

// Runs one statement on the file with a connection of its own (fixtures).
void sqlExec(const QString &path, const char *sql);
qint64 sqlCount(const QString &path, const char *sql);

} // namespace quelton::test
