#include "Connection.h"

#include "core/AppPaths.h"
#include "store/DatabaseError.h"
#include "store/UnicodeLike.h"

#include <QFile>

#include <sqlite3.h>

namespace quelton {

namespace {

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
        sqlite3_close(db);
        throw DatabaseError::cannotOpen(unable + QStringLiteral(" (") + reason + u')');
    }
    sqlite3_finalize(probe);
    // Case-insensitive text search must hold for Cyrillic as for ASCII, on
    // this connection and on every later one (a reset opens a new one).
    if (!registerUnicodeLike(db)) {
        const QString reason = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        throw DatabaseError::cannotOpen(unable + QStringLiteral(" (") + reason + u')');
    }
    m_db = db;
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
    sqlite3_stmt *statement = nullptr;
    if (!m_db || sqlite3_prepare_v2(m_db, sql.text(), -1, &statement, nullptr) != SQLITE_OK || !statement) {
        sqlite3_finalize(statement);
        throw DatabaseError::prepareFailed(errorMessage());
    }
    return Statement(m_db, statement);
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
