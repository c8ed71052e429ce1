#include "Schema.h"

#include "store/Connection.h"
#include "store/DatabaseError.h"
#include "store/DebugLog.h"

#include <sqlite3.h>

namespace quelton::Schema {

namespace {

constexpr SqlText kSchemaStatements[] = {
    "CREATE TABLE IF NOT EXISTS recordings (\n"
    "    id TEXT PRIMARY KEY,\n"
    "    display_id TEXT NOT NULL,\n"
    "    start_time REAL NOT NULL,\n"
    "    end_time REAL NOT NULL,\n"
    "    file_path TEXT NOT NULL,\n"
    "    file_size INTEGER NOT NULL,\n"
    "    width INTEGER NOT NULL,\n"
    "    height INTEGER NOT NULL,\n"
    "    frame_rate INTEGER NOT NULL,\n"
    "    codec TEXT NOT NULL,\n"
    "    media_type TEXT NOT NULL DEFAULT 'video',\n"
    "    created_at REAL DEFAULT (julianday('now'))\n"
    ");",
    "CREATE TABLE IF NOT EXISTS audio_transcripts_raw (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    recording_id TEXT NOT NULL,\n"
    "    start_offset REAL NOT NULL,\n"
    "    end_offset REAL NOT NULL,\n"
    "    text TEXT NOT NULL,\n"
    "    speaker_label TEXT,\n"
    "    created_at REAL DEFAULT (julianday('now')),\n"
    "    FOREIGN KEY(recording_id) REFERENCES recordings(id) ON DELETE CASCADE\n"
    ");",
    "CREATE TABLE IF NOT EXISTS semantic_segments (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    recording_id TEXT NOT NULL,\n"
    "    start_time REAL NOT NULL,\n"
    "    end_time REAL NOT NULL,\n"
    "    text_content TEXT NOT NULL,\n"
    "    embedding BLOB,\n"
    "    lemmas TEXT,\n"
    "    model_version TEXT NOT NULL,\n"
    "    language TEXT NOT NULL,\n"
    "    FOREIGN KEY(recording_id) REFERENCES recordings(id) ON DELETE CASCADE\n"
    ");",
    "CREATE INDEX IF NOT EXISTS idx_semantic_recording_id ON semantic_segments(recording_id);",
    "CREATE TABLE IF NOT EXISTS window_events_raw (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    start_time REAL NOT NULL,\n"
    "    end_time REAL,\n"
    "    app_name TEXT NOT NULL,\n"
    "    window_title TEXT\n"
    ");",
    "CREATE INDEX IF NOT EXISTS idx_window_events_raw_start_time ON window_events_raw(start_time);",
    "CREATE TABLE IF NOT EXISTS meeting_sessions_raw (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    start_time REAL NOT NULL,\n"
    "    end_time REAL,\n"
    "    meeting_kind TEXT NOT NULL,\n"
    "    app_name TEXT NOT NULL,\n"
    "    window_title TEXT\n"
    ");",
    "CREATE INDEX IF NOT EXISTS idx_meeting_sessions_raw_start_time ON meeting_sessions_raw(start_time);",
    "CREATE TABLE IF NOT EXISTS ocr_transcripts_raw (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    recording_id TEXT NOT NULL,\n"
    "    start_offset REAL NOT NULL,\n"
    "    end_offset REAL NOT NULL,\n"
    "    text TEXT NOT NULL,\n"
    "    bbox_json TEXT,\n"
    "    avg_confidence REAL NOT NULL,\n"
    "    FOREIGN KEY(recording_id) REFERENCES recordings(id) ON DELETE CASCADE\n"
    ");",
    "CREATE INDEX IF NOT EXISTS idx_ocr_transcripts_raw_recording_id ON ocr_transcripts_raw(recording_id);",
    "CREATE INDEX IF NOT EXISTS idx_start_time ON recordings(start_time);",
    "CREATE INDEX IF NOT EXISTS idx_end_time ON recordings(end_time);",
    "CREATE INDEX IF NOT EXISTS idx_display_id ON recordings(display_id);",
    "CREATE INDEX IF NOT EXISTS idx_time_range ON recordings(start_time, end_time);",
    "CREATE INDEX IF NOT EXISTS idx_transcript_recording_id ON audio_transcripts_raw(recording_id);",
};

void executeIgnoringFailure(Connection &connection, SqlText sql)
{
    try {
        connection.execute(sql);
    } catch (const DatabaseError &) {
    }
}

void migrateColumns(Connection &connection)
{
    const auto missing = [&](const char *column, const char *table) {
        return !columnExists(connection, QLatin1String(column), QLatin1String(table));
    };
    if (missing("media_type", "recordings"))
        executeIgnoringFailure(connection,
                               "ALTER TABLE recordings ADD COLUMN media_type TEXT NOT NULL DEFAULT 'video';");
    if (missing("last_indexed_at", "recordings")) {
        executeIgnoringFailure(connection, "ALTER TABLE recordings ADD COLUMN last_indexed_at REAL;");
        executeIgnoringFailure(connection,
                               "UPDATE recordings SET last_indexed_at = created_at WHERE id IN (SELECT "
                               "DISTINCT recording_id FROM semantic_segments);");
    }
    if (missing("lemmas", "semantic_segments"))
        executeIgnoringFailure(connection, "ALTER TABLE semantic_segments ADD COLUMN lemmas TEXT;");
    if (missing("ocr_indexed_at", "recordings"))
        executeIgnoringFailure(connection, "ALTER TABLE recordings ADD COLUMN ocr_indexed_at REAL;");
    if (missing("source_type", "semantic_segments"))
        executeIgnoringFailure(
            connection,
            "ALTER TABLE semantic_segments ADD COLUMN source_type TEXT NOT NULL DEFAULT 'audio';");
    if (missing("transcribe_attempted_at", "recordings"))
        executeIgnoringFailure(connection, "ALTER TABLE recordings ADD COLUMN transcribe_attempted_at REAL;");
}

bool legacyTableExists(Connection &connection)
{
    try {
        Statement statement =
            connection.prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name = ? LIMIT 1;");
        statement.bind(1, QStringLiteral("audio_transcripts"));
        return statement.next();
    } catch (const DatabaseError &) {
        return false;
    }
}

qint64 countLegacyRows(Connection &connection)
{
    Statement statement = connection.prepare("SELECT COUNT(*) FROM audio_transcripts;");
    return statement.next() ? statement.integer64(0) : 0;
}

// Moves the legacy transcripts into audio_transcripts_raw in one transaction.
// Rows whose recording no longer exists cannot be copied (foreign keys); they
// stay in the legacy table, which is dropped only once it is empty, so no row
// is ever lost silently.
void moveLegacyTranscripts(Connection &connection)
{
    if (!legacyTableExists(connection))
        return;
    try {
        connection.execute("SAVEPOINT legacy_transcripts;");
    } catch (const DatabaseError &error) {
        debugLog(QStringLiteral("⚠️ Legacy transcripts not moved: ") + error.description());
        return;
    }
    try {
        connection.execute(
            "INSERT INTO audio_transcripts_raw (recording_id, start_offset, end_offset, text, speaker_label, "
            "created_at)\n"
            "SELECT recording_id, start_offset, end_offset, text, speaker_label, created_at FROM "
            "audio_transcripts\n"
            "WHERE recording_id IN (SELECT id FROM recordings);");
        connection.execute(
            "DELETE FROM audio_transcripts WHERE recording_id IN (SELECT id FROM recordings);");
        connection.execute("RELEASE legacy_transcripts;");
    } catch (const DatabaseError &error) {
        executeIgnoringFailure(connection, "ROLLBACK TO legacy_transcripts;");
        executeIgnoringFailure(connection, "RELEASE legacy_transcripts;");
        debugLog(QStringLiteral("⚠️ Legacy transcripts not moved, kept in audio_transcripts: ") +
                 error.description());
        return;
    }
    qint64 leftOver = -1;
    try {
        leftOver = countLegacyRows(connection);
    } catch (const DatabaseError &) {
    }
    if (leftOver == 0)
        executeIgnoringFailure(connection, "DROP TABLE audio_transcripts;");
    else
        debugLog(QStringLiteral(
                     "⚠️ %1 legacy transcripts belong to no recording and stay in audio_transcripts")
                     .arg(leftOver));
    executeIgnoringFailure(connection, "UPDATE recordings SET last_indexed_at = NULL;");
}

} // namespace

QStringList tableNames()
{
    return {QStringLiteral("recordings"),           QStringLiteral("audio_transcripts_raw"),
            QStringLiteral("semantic_segments"),    QStringLiteral("window_events_raw"),
            QStringLiteral("meeting_sessions_raw"), QStringLiteral("ocr_transcripts_raw")};
}

void createTables(Connection &connection)
{
    for (const SqlText &statement : kSchemaStatements)
        connection.execute(statement);
    migrateColumns(connection);
    moveLegacyTranscripts(connection);
}

bool columnExists(Connection &connection, const QString &column, const QString &table)
{
    if (!tableNames().contains(table))
        return false;
    try {
        // The table-valued form of the pragma takes the table as a bound value.
        Statement statement = connection.prepare("SELECT name FROM pragma_table_info(?);");
        statement.bind(1, table);
        while (statement.next()) {
            if (statement.text(0) == column)
                return true;
        }
    } catch (const DatabaseError &) {
    }
    return false;
}

} // namespace quelton::Schema
