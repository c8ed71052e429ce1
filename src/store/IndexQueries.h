#pragma once

#include "store/Records.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>

#include <span>
#include <vector>

namespace quelton {

class Connection;

// The queries of the jobs that work over saved recordings: transcripts,
// screen text, the semantic index and their re-index resets. Run
// synchronously on a connection (the database worker only).
namespace IndexQueries {

void insertTranscript(Connection &c, const Transcript &transcript);
void insertTranscripts(Connection &c, const QList<Transcript> &transcripts);
// One transaction: the recording's transcripts and audio segments are
// replaced by `transcripts` and its embedding mark is cleared.
void replaceTranscripts(Connection &c, const QString &recordingID, const QList<Transcript> &transcripts);
QList<Transcript> fetchTranscripts(Connection &c, const QString &recordingID);
QList<OCRObservation> fetchOCRObservations(Connection &c, const QString &recordingID);
QStringList fetchOCRPendingRecordingIDs(Connection &c, int limit);
void markOCRIndexed(Connection &c, const QString &recordingID);
IndexProgress fetchOCRIndexProgress(Connection &c);
void markTranscribeAttempted(Connection &c, const QString &recordingID);
QSet<QString> fetchUntranscribedAudioRecordingIDs(Connection &c);
void markEmbeddingIndexed(Connection &c, const QString &recordingID);
QList<CachedSemanticSegment> fetchAllSemanticSegments(Connection &c);
QList<SemanticTextHit> searchSemanticSegmentsByText(Connection &c, const QString &query, int limit);
IndexProgress fetchEmbeddingIndexProgress(Connection &c);
// The texts of the given segments; ids without a row are left out.
QHash<qint64, QString> fetchSegmentTexts(Connection &c, const QList<qint64> &ids);

// One recording's transcript segments, written anew: its earlier audio
// segments are deleted, `segments` inserted and the recording marked
// embedded, all in one transaction. Returns the new row ids in order.
QList<qint64> replaceAudioSegments(Connection &c, const QString &recordingID,
                                   const QList<NewSemanticSegment> &segments);
// One recording's screen text, written anew: its earlier screen-text rows and
// segments are deleted, one row per run and one segment per run with text
// (trimmed) inserted, and the recording marked read, all in one transaction.
OCRIndexWrite replaceOCRIndex(Connection &c, const QString &recordingID, const QList<OCRObservation> &runs);
// Full semantic re-index: deletes every transcript segment (screen-text
// segments stay) and marks every recording as not embedded, in one
// transaction.
void clearAudioSemanticIndex(Connection &c);
QStringList fetchUnembeddedRecordingIDs(Connection &c, int limit);

void clearAudioTranscriptIndex(Connection &c);
void clearOCRIndex(Connection &c);
void resetSemanticIndex(Connection &c);

// An embedding as stored: 64-bit little-endian IEEE floats, 8 bytes each.
QByteArray encodeEmbedding(const std::vector<double> &vector);
// The floats of a stored blob; trailing bytes past the last whole float are
// ignored, and fewer than 8 bytes give an empty vector.
std::vector<double> decodeEmbedding(std::span<const std::byte> bytes);

} // namespace IndexQueries
} // namespace quelton
