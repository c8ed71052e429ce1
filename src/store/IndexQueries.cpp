#include "IndexQueries.h"

#include "core/Clock.h"
#include "store/Connection.h"
#include "store/DatabaseError.h"
#include "store/EmbeddingArena.h"
#include "store/Schema.h"
#include "store/Transaction.h"

#include <QtEndian>

#include <bit>
#include <cstring>

namespace quelton::IndexQueries {

namespace {

// `created_at` is filled by its column default, a Julian day number; rows of
// older versions may hold seconds since 1970. Both read as a date.
QDateTime createdAtFromColumn(double value)
{
    constexpr double julianDayOfEpoch = 2440587.5;
    if (value > 0 && value < 1.0e7)
        return fromDatabaseSeconds((value - julianDayOfEpoch) * 86400.0);
    return fromDatabaseSeconds(value);
}

void setTimestampColumnNow(Connection &c, SqlText sql, const QString &recordingID)
{
    Statement statement = c.prepare(sql);
    statement.bind(1, Clock::current().nowSeconds()).bind(2, recordingID);
    statement.run();
}

// A failed prepare counts 0 and is not reported.
qint64 countOrZero(Connection &c, SqlText sql)
{
    try {
        Statement statement = c.prepare(sql);
        return statement.next() ? statement.integer64(0) : 0;
    } catch (const DatabaseError &) {
        return 0;
    }
}

IndexProgress fetchCountPair(Connection &c, SqlText processed, SqlText total)
{
    return IndexProgress{countOrZero(c, processed), countOrZero(c, total)};
}

// Decodes a text column, reusing the last result while the bytes repeat.
class RepeatedText
{
public:
    QString read(const Statement &statement, int column)
    {
        const QByteArrayView bytes = statement.utf8(column);
        if (!m_valid || bytes != QByteArrayView(m_bytes)) {
            m_bytes = bytes.toByteArray();
            m_text = QString::fromUtf8(bytes);
            m_valid = true;
        }
        return m_text;
    }

private:
    QByteArray m_bytes;
    QString m_text;
    bool m_valid = false;
};

QStringList readIDs(Statement &statement)
{
    QStringList ids;
    while (statement.next()) {
        if (const auto id = statement.optionalText(0))
            ids.append(*id);
    }
    return ids;
}

Statement prepareTranscriptInsert(Connection &c)
{
    return c.prepare(
        "INSERT INTO audio_transcripts_raw (recording_id, start_offset, end_offset, text, speaker_label)\n"
        "VALUES (?, ?, ?, ?, ?);");
}

void runTranscriptInsert(Statement &statement, const Transcript &t)
{
    statement.bind(1, t.recordingID).bind(2, t.startOffset).bind(3, t.endOffset).bind(4, t.text);
    statement.bind(5, t.speakerLabel);
    statement.run();
}

// One statement for the whole list, reset between rows.
void insertTranscriptRows(Connection &c, const QList<Transcript> &transcripts)
{
    Statement statement = prepareTranscriptInsert(c);
    for (const Transcript &transcript : transcripts) {
        runTranscriptInsert(statement, transcript);
        statement.reset();
    }
}

} // namespace

void insertTranscript(Connection &c, const Transcript &t)
{
    Statement statement = prepareTranscriptInsert(c);
    runTranscriptInsert(statement, t);
}

void insertTranscripts(Connection &c, const QList<Transcript> &transcripts)
{
    if (transcripts.isEmpty())
        return;
    inTransaction(c, [&] { insertTranscriptRows(c, transcripts); });
}

void replaceTranscripts(Connection &c, const QString &recordingID, const QList<Transcript> &transcripts)
{
    inTransaction(c, [&] {
        const auto runForRecording = [&](SqlText sql) {
            Statement statement = c.prepare(sql);
            statement.bind(1, recordingID);
            statement.run();
        };
        runForRecording("DELETE FROM audio_transcripts_raw WHERE recording_id = ?;");
        runForRecording("DELETE FROM semantic_segments WHERE recording_id = ? AND source_type = 'audio';");
        runForRecording("UPDATE recordings SET last_indexed_at = NULL WHERE id = ?;");
        insertTranscriptRows(c, transcripts);
    });
}

QList<Transcript> fetchTranscripts(Connection &c, const QString &recordingID)
{
    Statement statement =
        c.prepare("SELECT id, recording_id, start_offset, end_offset, text, speaker_label, created_at "
                  "FROM audio_transcripts_raw WHERE recording_id = ? ORDER BY start_offset;");
    statement.bind(1, recordingID);
    QList<Transcript> transcripts;
    while (statement.next()) {
        Transcript transcript;
        transcript.id = statement.integer64(0);
        transcript.recordingID = recordingID;
        transcript.startOffset = statement.real(2);
        transcript.endOffset = statement.real(3);
        transcript.text = statement.text(4);
        transcript.speakerLabel = statement.optionalText(5);
        transcript.createdAt = createdAtFromColumn(statement.real(6));
        transcripts.append(std::move(transcript));
    }
    return transcripts;
}

QList<OCRObservation> fetchOCRObservations(Connection &c, const QString &recordingID)
{
    Statement statement =
        c.prepare("SELECT id, recording_id, start_offset, end_offset, text, bbox_json, avg_confidence\n"
                  "FROM ocr_transcripts_raw WHERE recording_id = ? ORDER BY start_offset;");
    statement.bind(1, recordingID);
    QList<OCRObservation> observations;
    while (statement.next()) {
        observations.append(OCRObservation{statement.integer64(0), statement.text(1), statement.real(2),
                                           statement.real(3), statement.text(4), statement.optionalText(5),
                                           statement.real(6)});
    }
    return observations;
}

QStringList fetchOCRPendingRecordingIDs(Connection &c, int limit)
{
    Statement statement = c.prepare("SELECT id FROM recordings\n"
                                    "WHERE ocr_indexed_at IS NULL AND media_type NOT LIKE '%audio%'\n"
                                    "LIMIT ?;");
    statement.bindInt(1, limit);
    return readIDs(statement);
}

void markOCRIndexed(Connection &c, const QString &recordingID)
{
    setTimestampColumnNow(c, "UPDATE recordings SET ocr_indexed_at = ? WHERE id = ?;", recordingID);
}

IndexProgress fetchOCRIndexProgress(Connection &c)
{
    return fetchCountPair(
        c,
        "SELECT COUNT(*) FROM recordings WHERE media_type NOT LIKE '%audio%' AND ocr_indexed_at IS NOT NULL;",
        "SELECT COUNT(*) FROM recordings WHERE media_type NOT LIKE '%audio%';");
}

void markTranscribeAttempted(Connection &c, const QString &recordingID)
{
    setTimestampColumnNow(c, "UPDATE recordings SET transcribe_attempted_at = ? WHERE id = ?;", recordingID);
}

QSet<QString> fetchUntranscribedAudioRecordingIDs(Connection &c)
{
    Statement statement = c.prepare(
        "SELECT id FROM recordings\n"
        "WHERE media_type LIKE '%audio%'\n"
        "  AND transcribe_attempted_at IS NULL\n"
        "  AND NOT EXISTS (SELECT 1 FROM audio_transcripts_raw t WHERE t.recording_id = recordings.id);");
    const QStringList ids = readIDs(statement);
    return QSet<QString>(ids.begin(), ids.end());
}

void markEmbeddingIndexed(Connection &c, const QString &recordingID)
{
    setTimestampColumnNow(c, "UPDATE recordings SET last_indexed_at = ? WHERE id = ?;", recordingID);
}

QByteArray encodeEmbedding(const std::vector<double> &vector)
{
    QByteArray bytes(static_cast<qsizetype>(vector.size() * sizeof(double)), Qt::Uninitialized);
    char *out = bytes.data();
    for (double value : vector) {
        qToLittleEndian(std::bit_cast<quint64>(value), out);
        out += sizeof(double);
    }
    return bytes;
}

namespace {

// Reads little-endian doubles from possibly unaligned bytes, so a vector can
// be built from a blob in one pass (no zero-fill, no second copy).
class UnalignedDoubleIterator
{
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = double;
    using difference_type = std::ptrdiff_t;
    using pointer = const double *;
    using reference = double;

    explicit UnalignedDoubleIterator(const std::byte *at) : m_at(at) {}
    double operator*() const
    {
        if constexpr (std::endian::native == std::endian::little) {
            double value;
            std::memcpy(&value, m_at, sizeof value);
            return value;
        } else {
            return std::bit_cast<double>(qFromLittleEndian<quint64>(m_at));
        }
    }
    UnalignedDoubleIterator &operator++()
    {
        m_at += sizeof(double);
        return *this;
    }
    UnalignedDoubleIterator operator++(int)
    {
        auto copy = *this;
        ++*this;
        return copy;
    }
    difference_type operator-(const UnalignedDoubleIterator &other) const
    {
        return (m_at - other.m_at) / static_cast<difference_type>(sizeof(double));
    }
    bool operator==(const UnalignedDoubleIterator &other) const { return m_at == other.m_at; }

private:
    const std::byte *m_at;
};

} // namespace

std::vector<double> decodeEmbedding(std::span<const std::byte> bytes)
{
    const size_t count = bytes.size() / sizeof(double);
    if (count == 0)
        return {};
    return std::vector<double>(UnalignedDoubleIterator(bytes.data()),
                               UnalignedDoubleIterator(bytes.data() + count * sizeof(double)));
}

QList<CachedSemanticSegment> fetchAllSemanticSegments(Connection &c)
{
    QList<CachedSemanticSegment> segments;
    const qint64 count = countOrZero(c, "SELECT COUNT(*) FROM semantic_segments;");
    segments.reserve(count);
    Statement statement = c.prepare("SELECT id, recording_id, start_time, embedding, lemmas, language, "
                                    "source_type FROM semantic_segments;");
    // Neighbouring rows mostly share their recording, language and source:
    // reuse the previous text (an implicitly shared copy) when it repeats.
    RepeatedText recordingID;
    RepeatedText language;
    RepeatedText sourceType;
    const QString audio = QStringLiteral("audio");
    // All vectors go into a few large blocks rather than one allocation each.
    EmbeddingArena vectors(static_cast<size_t>(count));
    while (statement.next()) {
        CachedSemanticSegment &segment = segments.emplaceBack();
        segment.id = statement.integer64(0);
        segment.recordingID = recordingID.read(statement, 1);
        segment.startTime = statement.real(2);
        segment.vector = vectors.append(statement.blob(3));
        segment.lemmas = statement.text(4); // NULL reads as empty
        segment.language = language.read(statement, 5);
        segment.sourceType = statement.isNull(6) ? audio : sourceType.read(statement, 6);
    }
    return segments;
}

QList<SemanticTextHit> searchSemanticSegmentsByText(Connection &c, const QString &query, int limit)
{
    QList<SemanticTextHit> hits;
    try {
        Statement statement =
            c.prepare("SELECT s.id, s.recording_id, s.text_content, s.start_time, s.end_time, s.source_type\n"
                      "FROM semantic_segments s JOIN recordings r ON r.id = s.recording_id\n"
                      "WHERE s.text_content LIKE ? OR s.lemmas LIKE ?\n"
                      "ORDER BY r.start_time + s.start_time DESC\n"
                      "LIMIT ?;");
        // Newest first means by the moment on the clock (the recording's
        // start plus the offset inside it), not by the offset alone.
        // The query goes in as a bound value: "%" and "_" inside it act as
        // LIKE wildcards, nothing more.
        const QString pattern = u'%' + query + u'%';
        statement.bind(1, pattern).bind(2, pattern).bindInt(3, limit);
        while (statement.next()) {
            hits.append(SemanticTextHit{statement.integer64(0), statement.text(1), statement.text(2),
                                        statement.real(3), statement.real(4),
                                        statement.optionalText(5).value_or(QStringLiteral("audio"))});
        }
    } catch (const DatabaseError &) {
        return {};
    }
    return hits;
}

IndexProgress fetchEmbeddingIndexProgress(Connection &c)
{
    return fetchCountPair(c, "SELECT COUNT(*) FROM recordings WHERE last_indexed_at IS NOT NULL",
                          "SELECT COUNT(*) FROM recordings");
}

QStringList fetchUnembeddedRecordingIDs(Connection &c, int limit)
{
    Statement statement = c.prepare("SELECT id FROM recordings \n"
                                    "WHERE last_indexed_at IS NULL\n"
                                    "LIMIT ?;");
    statement.bindInt(1, limit);
    return readIDs(statement);
}

QHash<qint64, QString> fetchSegmentTexts(Connection &c, const QList<qint64> &ids)
{
    QHash<qint64, QString> texts;
    Statement statement = c.prepare("SELECT text_content FROM semantic_segments WHERE id = ?;");
    for (qint64 id : ids) {
        statement.bindInt64(1, id);
        if (statement.next())
            texts.insert(id, statement.text(0));
        statement.reset();
    }
    return texts;
}

namespace {

Statement prepareSegmentInsert(Connection &c)
{
    return c.prepare("INSERT INTO semantic_segments (recording_id, start_time, end_time, text_content, "
                     "embedding, lemmas, model_version, language, source_type)\n"
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?);");
}

qint64 runSegmentInsert(Connection &c, Statement &statement, const QString &recordingID,
                        const NewSemanticSegment &segment)
{
    statement.bind(1, recordingID).bind(2, segment.startTime).bind(3, segment.endTime).bind(4, segment.text);
    if (segment.embedding.empty())
        statement.bindNull(5);
    else
        statement.bindBlob(5, encodeEmbedding(segment.embedding));
    statement.bind(6, QString()).bind(7, segment.modelVersion).bind(8, segment.language);
    statement.bind(9, segment.sourceType);
    statement.run();
    statement.reset();
    return c.lastInsertRowID();
}

} // namespace

QList<qint64> replaceAudioSegments(Connection &c, const QString &recordingID,
                                   const QList<NewSemanticSegment> &segments)
{
    return inTransaction(c, [&] {
        Statement remove =
            c.prepare("DELETE FROM semantic_segments WHERE recording_id = ? AND source_type = 'audio';");
        remove.bind(1, recordingID);
        remove.run();
        QList<qint64> ids;
        Statement insert = prepareSegmentInsert(c);
        for (const NewSemanticSegment &segment : segments)
            ids.append(runSegmentInsert(c, insert, recordingID, segment));
        markEmbeddingIndexed(c, recordingID);
        return ids;
    });
}

OCRIndexWrite replaceOCRIndex(Connection &c, const QString &recordingID, const QList<OCRObservation> &runs)
{
    return inTransaction(c, [&] {
        Statement removeSegments =
            c.prepare("DELETE FROM semantic_segments WHERE recording_id = ? AND source_type = 'ocr';");
        removeSegments.bind(1, recordingID);
        removeSegments.run();
        Statement removeRows = c.prepare("DELETE FROM ocr_transcripts_raw WHERE recording_id = ?;");
        removeRows.bind(1, recordingID);
        removeRows.run();

        OCRIndexWrite written;
        Statement insertRow = c.prepare(
            "INSERT INTO ocr_transcripts_raw (recording_id, start_offset, end_offset, text, bbox_json, "
            "avg_confidence)\n"
            "VALUES (?, ?, ?, ?, ?, ?);");
        for (OCRObservation run : runs) {
            insertRow.bind(1, recordingID).bind(2, run.startOffset).bind(3, run.endOffset).bind(4, run.text);
            insertRow.bind(5, run.bboxJSON).bind(6, run.avgConfidence);
            insertRow.run();
            insertRow.reset();
            run.id = c.lastInsertRowID();
            run.recordingID = recordingID;
            written.observations.append(std::move(run));
        }
        Statement insertSegment = prepareSegmentInsert(c);
        for (const OCRObservation &row : written.observations) {
            const QString text = row.text.trimmed();
            if (text.isEmpty())
                continue;
            const NewSemanticSegment segment{
                row.startOffset,       row.endOffset,        text, {}, QStringLiteral("none"),
                QStringLiteral("und"), QStringLiteral("ocr")};
            CachedSemanticSegment entry;
            entry.id = runSegmentInsert(c, insertSegment, recordingID, segment);
            entry.recordingID = recordingID;
            entry.startTime = row.startOffset;
            entry.language = segment.language;
            entry.sourceType = segment.sourceType;
            written.segments.append(std::move(entry));
        }
        markOCRIndexed(c, recordingID);
        return written;
    });
}

void clearAudioSemanticIndex(Connection &c)
{
    inTransaction(c, [&] {
        c.execute("DELETE FROM semantic_segments WHERE source_type = 'audio';");
        c.execute("UPDATE recordings SET last_indexed_at = NULL;");
        return true;
    });
}

void clearAudioTranscriptIndex(Connection &c)
{
    c.execute("DELETE FROM audio_transcripts_raw;");
    c.execute("DELETE FROM semantic_segments WHERE source_type = 'audio';");
    c.execute(
        "UPDATE recordings SET transcribe_attempted_at = NULL, last_indexed_at = NULL WHERE media_type LIKE "
        "'%audio%';");
}

void clearOCRIndex(Connection &c)
{
    c.execute("DELETE FROM semantic_segments WHERE source_type = 'ocr';");
    c.execute("DELETE FROM ocr_transcripts_raw;");
    c.execute("UPDATE recordings SET ocr_indexed_at = NULL WHERE media_type NOT LIKE '%audio%';");
}

void resetSemanticIndex(Connection &c)
{
    c.execute("DROP TABLE IF EXISTS semantic_segments;");
    Schema::createTables(c);
    try {
        c.execute("UPDATE recordings SET last_indexed_at = NULL;");
    } catch (const DatabaseError &) {
    }
}

} // namespace quelton::IndexQueries
