#pragma once

#include "recording/RecordingManager.h"
#include "store/RecordingSegment.h"
#include "store/RecordingSettings.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

namespace quelton::test {

// A manager on the test's private data folder, with its launch pipeline done
// (the database is open).
std::unique_ptr<RecordingManager> makeReadyManager(RecordingSettings settings = {});

// A row of `recordings` with times in seconds since 1970.
RecordingSegment makeRow(const QString &displayID, const QString &mediaType, double start, double end,
                         const QString &filePath, qint64 fileSize = 100);

// Every row, oldest start first.
QList<RecordingSegment> allRows(RecordingManager &manager);

// Writes `bytes` bytes into the recordings folder under `name`.
QString writeChunkFile(const QString &name, qint64 bytes = 100);

// Turns the diagnostic log on and returns the lines written from now on.
class LogCapture
{
public:
    LogCapture();
    QStringList lines() const;
    bool contains(const QString &text) const;

private:
    qint64 m_startOffset = 0;
};

// Counts posts of one EventBus notification.
class NotificationCounter
{
public:
    explicit NotificationCounter(const QString &name);
    ~NotificationCounter();
    int count() const { return *m_count; }

private:
    std::shared_ptr<int> m_count;
    QMetaObject::Connection m_connection;
};

} // namespace quelton::test

#include <QProcess>

namespace quelton::test {

// Plays a tone into a PulseAudio sink ("micfeed" feeds the virtual
// microphone, "sysout" is the system output) until destroyed.
class TonePlayer
{
public:
    TonePlayer(const QString &sink, int frequencyHz, int seconds = 60);
    ~TonePlayer();

private:
    std::unique_ptr<QProcess> m_process;
};

// ffprobe's view of a chunk file: whether it decodes, its stream duration
// and the presentation time of its last video packet.
struct ProbedChunk
{
    bool decodes = false;
    double durationSeconds = 0;
    double lastVideoPtsSeconds = -1;
    int videoPackets = 0;
};
ProbedChunk probeChunk(const QString &path);

// The recordings folder joined with a row's file path.
QString chunkPath(const RecordingSegment &row);

// Settings small and quick enough for tests: 2 fps, 320x180 H.264.
RecordingSettings quickSettings();

} // namespace quelton::test
