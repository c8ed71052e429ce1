#pragma once

#include "store/SemanticSegmentRecords.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <vector>

namespace quelton {

class DatabaseManager;

// Semantic segments of transcripts and screen text, their embeddings and the
// in-memory search cache. The recording manager makes the one instance and
// keeps it; the shell only passes it on.
//
// Embedding is not part of this build yet: the operations say so in the
// diagnostic log and leave every recording unindexed. The cache starts empty.
//
// Threads: the GUI thread.
class EmbeddingService : public QObject
{
    Q_OBJECT
public:
    explicit EmbeddingService(DatabaseManager *databaseManager, QObject *parent = nullptr);

    // Loads every stored semantic segment into the cache; never throws.
    QCoro::Task<> loadEmbeddingCache();

    // The running indexing loop, or a new one; finishes when no recording is
    // left to embed.
    QFuture<void> startIndexing();

    // Embeds the transcripts of one recording and adds them to the cache;
    // never throws.
    QCoro::Task<> processRecording(QString recordingID);

    // The search cache, one entry per cached `semantic_segments` row. Callers
    // on the GUI thread may remove entries in place (range delete, clearing
    // the history).
    std::vector<CachedSemanticSegment> &cachedSegments() { return m_cachedSegments; }
    const std::vector<CachedSemanticSegment> &cachedSegments() const { return m_cachedSegments; }

private:
    DatabaseManager *m_databaseManager;
    std::vector<CachedSemanticSegment> m_cachedSegments;
};

} // namespace quelton
