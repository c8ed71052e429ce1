#pragma once

#include "store/DatabaseManager.h"
#include "store/Records.h"
#include "support/StoreTestSupport.h"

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
using IndexDatabase = OpenDatabase;

// A row `seconds` long, as the index tests' chunks are made: 640x360 H.264
// at 2 fps for video.
RecordingSegment makeRecording(const QDateTime &start, double seconds, const QString &mediaType,
                               const QString &filePath = {});
Transcript makeTranscript(const QString &recordingID, double start, double end, const QString &text);

} // namespace quelton::test
