#pragma once

#include "store/RecordingSegment.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <optional>

namespace quelton {

class DatabaseManager;

// Chunk files that no row refers to: what an interrupted run leaves behind
// (a kill, a power cut, a full disk, a database moved aside). Each one that
// decodes gets the row its writer would have written, from its name and its
// own times; each one that does not is moved into the recordings folder's
// "unreadable" folder (still counted as used storage), never deleted.
//
// Threads: adoptOrphans starts on the GUI thread; the folder walk and the
// probes run on a worker, the rows are written by the database's queue.
class OrphanChunkAdopter
{
public:
    struct Report
    {
        QList<RecordingSegment> adopted;
        QStringList movedAside; // file names
    };

    // The row for one chunk file, or none when its name is no chunk name or
    // it does not decode (no stream, or nothing in it). Start: the name's
    // second, refined by the file's last write minus its duration when that
    // lies within the second; end: start plus the decoded duration. Any thread.
    static std::optional<RecordingSegment> rowForFile(const QString &path);

    // Adopts or moves aside every chunk file of `recordingsFolder` without a
    // row and logs each. Run before recording starts (no file is being
    // written). Throws the database's error when the rows cannot be read.
    static QCoro::Task<Report> adoptOrphans(DatabaseManager &database, QString recordingsFolder);

    // Moves one file into the unreadable folder under a free name; returns
    // the new path, or an empty string when it could not be moved.
    static QString moveAside(const QString &path);
};

} // namespace quelton
