#pragma once

#include <QFuture>
#include <QObject>
#include <QString>

namespace quelton {

class DatabaseManager;
class EmbeddingService;

// Reads the text on recorded screen chunks into screen-text rows and their
// semantic segments. The recording manager makes it and keeps it.
//
// Text recognition is not part of this build yet: the operations say so in
// the diagnostic log and leave every chunk unread (the indexing loop reads
// such chunks once it exists).
//
// Threads: construction and startIndexing on the GUI thread; indexRecording
// from any thread (several at once).
class OCRIndexService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isIndexing READ isIndexing NOTIFY isIndexingChanged)
    Q_PROPERTY(int indexedCount READ indexedCount NOTIFY progressChanged)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY progressChanged)
public:
    OCRIndexService(DatabaseManager *databaseManager, EmbeddingService *embeddingService,
                    QString recordingsFolder, QObject *parent = nullptr);

    bool isIndexing() const { return false; }
    int indexedCount() const { return 0; }
    int totalCount() const { return 0; }

    // The running indexing loop, or a new one; finishes when every screen
    // chunk has been read.
    QFuture<void> startIndexing();

    // Reads one screen chunk; never throws. Returns at once; the future
    // finishes when the chunk is done.
    QFuture<void> indexRecording(const QString &recordingID);

signals:
    void isIndexingChanged();
    void progressChanged();

private:
    DatabaseManager *m_databaseManager;
    EmbeddingService *m_embeddingService;
    QString m_recordingsFolder;
};

} // namespace quelton
