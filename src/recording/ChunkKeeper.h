#pragma once

#include "store/RecordingSegment.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>

namespace quelton {

class DatabaseManager;

// What the screen and audio recorders share about their chunk files and what
// a fault leaves of them: it creates each new chunk's file, hands every
// writer the handler that reports a failed write, counts the chunk finishes
// in flight (quitting waits for them), saves the readable part of a chunk
// whose finish failed, and adopts the chunk files a killed run left without
// rows. Store failures are reported; whoever owns it decides what stops.
//
// Threads: the GUI thread, except the write-failure handler, which any
// writer thread may call.
class ChunkKeeper : public QObject
{
    Q_OBJECT
public:
    ChunkKeeper(DatabaseManager &database, QString recordingsFolder, QObject *parent = nullptr);
    ~ChunkKeeper() override;

    DatabaseManager &database() const { return m_database; }
    const QString &recordingsFolder() const { return m_recordingsFolder; }

    // Creates the file of a new chunk at `path` (or beside it when taken)
    // and returns its path; throws when it cannot be created.
    QString reserveFile(const QString &path) const;
    // Replaces how files are created (default: reserveChunkFile); tests make
    // it fail to see what a failed rotation keeps.
    void setFileReserver(std::function<QString(const QString &)> reserver);

    // The handler each new writer gets: it hands the failure to the GUI
    // thread as writeFailed.
    std::function<void(const QString &)> writeFailureHandler();
    // After a failed store operation: a damaged database is reported as
    // databaseDamaged.
    void noteStoreFailure(std::exception_ptr error);

    // Bookkeeping of chunk finishes in flight.
    void beginChunkFinish() { ++m_pendingChunkFinishes; }
    void endChunkFinish();
    int pendingChunkFinishes() const { return m_pendingChunkFinishes; }

    // A writer's finish failed: the part of the file that decodes is saved
    // with its row; a file with nothing readable is moved aside.
    QCoro::Task<> salvageFailedChunk(QString path);
    // Chunk files without rows (a killed run's) get their rows, or are moved
    // aside when nothing in them can be read.
    QCoro::Task<> adoptOrphanedChunks();

signals:
    void writeFailed(const QString &reason);
    void databaseDamaged(const QString &detail);
    void chunkFinishSettled();

private:
    DatabaseManager &m_database;
    const QString m_recordingsFolder;
    std::function<QString(const QString &)> m_fileReserver;
    int m_pendingChunkFinishes = 0;
};

} // namespace quelton
