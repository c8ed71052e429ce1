#include "Connection.h"

#include "core/AppPaths.h"
#include "store/DatabaseError.h"
#include "store/UnicodeLike.h"

#include <QFile>

#include <sqlite3.h>

namespace quelton {

namespace {

// Closing the last connection of a file in write-ahead mode copies the log
// into the file; a damaged file is kept exactly as it is, log beside it.
void closeKeepingFile(sqlite3 *db)
{
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close_v2(db);
}

// The record is private. SQLite creates the -wal and -shm files with the
// database file's mode, so a database file made 0600 before SQLite opens it
// keeps all three private from the start; files an older build made 0644 are
// corrected.
void makePrivate(const QString &path)
{
    if (path.isEmpty() || path.startsWith(u':') || path.startsWith(QLatin1String("file:")))
        return;
    AppPaths::ensurePrivateFile(path);
    AppPaths::restrictIfPresent(path + QStringLiteral("-wal"));
    AppPaths::restrictIfPresent(path + QStringLiteral("-shm"));
    AppPaths::restrictIfPresent(path + QStringLiteral("-journal"));
}

} // namespace

Connection::~Connection()
{
    close();
}

void Connection::open(const QString &path)
{
    close();
    m_damaged = false;
    makePrivate(path);
    const QByteArray encoded = QFile::encodeName(path);
    sqlite3 *db = nullptr;
    // One thread at a time uses a connection (the database queue), so SQLite
    // need not lock around every call; reading a column is one of the hottest
    // paths of the cache load.
    const int result = sqlite3_open_v2(
        encoded.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    const QString unable = QStringLiteral("Unable to open database at ") + path;
    if (result != SQLITE_OK) {
        const QString reason = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
        sqlite3_close(db);
        throw DatabaseError::cannotOpen(reason.isEmpty() ? unable
                                                         : unable + QStringLiteral(" (") + reason + u')');
    }
    // SQLite opens lazily: read the header and schema now, so a file that is
    // not a database, or whose schema is damaged, is refused here, before any
    // statement could write to it.
    sqlite3_stmt *probe = nullptr;
    int check = sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM sqlite_master;", -1, &probe, nullptr);
    if (check == SQLITE_OK) {
        check = sqlite3_step(probe);
        check = check == SQLITE_ROW ? SQLITE_OK : check;
    }
    if (check != SQLITE_OK) {
        const QString reason = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_finalize(probe);
        closeKeepingFile(db);
        m_damaged = DatabaseError::isDamageCode(check);
        throw DatabaseError(DatabaseError::Kind::cannotOpen, unable + QStringLiteral(" (") + reason + u')',
                            m_damaged);
    }
    sqlite3_finalize(probe);
    // A damaged page elsewhere in the file would otherwise show only when a
    // statement reaches it, after rows were already appended to the file.
    if (const QString verdict = quickCheck(db); verdict != QLatin1String("ok")) {
        closeKeepingFile(db);
        m_damaged = true;
        throw DatabaseError(DatabaseError::Kind::cannotOpen,
                            unable + QStringLiteral(" (the database is damaged: ") + verdict + u')', true);
    }
    // Case-insensitive text search must hold for Cyrillic as for ASCII, on
    // this connection and on every later one (a reset opens a new one).
    if (!registerUnicodeLike(db)) {
        const QString reason = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        throw DatabaseError::cannotOpen(unable + QStringLiteral(" (") + reason + u')');
    }
    m_db = db;
}

QString Connection::quickCheck(sqlite3 *db)
{
    sqlite3_stmt *check = nullptr;
    int result = sqlite3_prepare_v2(db, "PRAGMA quick_check(1);", -1, &check, nullptr);
    QString verdict;
    if (result == SQLITE_OK) {
        result = sqlite3_step(check);
        if (result == SQLITE_ROW) {
            verdict = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(check, 0)));
        }
    }
    if (verdict.isEmpty()) {
        verdict = QString::fromUtf8(sqlite3_errmsg(db));
    }
    sqlite3_finalize(check);
    return verdict;
}

void Connection::applyTuning()
{
    // Pragmas that answer with a row: step once and ignore the answer.
    for (SqlText pragma : {SqlText("PRAGMA journal_mode = WAL;"), SqlText("PRAGMA synchronous = NORMAL;"),
                           SqlText("PRAGMA mmap_size = 1073741824;")}) {
        try {
            prepare(pragma).step();
        } catch (const DatabaseError &) {
        }
    }
}

void Connection::close()
{
    if (m_db) {
        if (m_damaged)
            closeKeepingFile(m_db);
        else
            sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

QString Connection::errorMessage() const
{
    const char *message = m_db ? sqlite3_errmsg(m_db) : nullptr;
    return message && *message ? QString::fromUtf8(message) : QStringLiteral("Unknown error");
}

Statement Connection::prepare(SqlText sql) const
{
    if (m_damaged) {
        throw DatabaseError(DatabaseError::Kind::prepareFailed, QStringLiteral("the database is damaged"),
                            true);
    }
    sqlite3_stmt *statement = nullptr;
    const int result = m_db ? sqlite3_prepare_v2(m_db, sql.text(), -1, &statement, nullptr) : SQLITE_MISUSE;
    if (result != SQLITE_OK || !statement) {
        sqlite3_finalize(statement);
        const bool damaged = DatabaseError::isDamageCode(result);
        if (damaged)
            m_damaged = true;
        throw DatabaseError(DatabaseError::Kind::prepareFailed, errorMessage(), damaged);
    }
    return Statement(m_db, statement, &m_damaged);
}

void Connection::execute(SqlText sql) const
{
    prepare(sql).run();
}

void Connection::executeWithDoubles(SqlText sql, std::initializer_list<double> values) const
{
    Statement statement = prepare(sql);
    int index = 1;
    for (double value : values)
        statement.bind(index++, value);
    statement.run();
}

qint64 Connection::lastInsertRowID() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

int Connection::changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}

} // namespace quelton
