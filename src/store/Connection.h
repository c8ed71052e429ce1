#pragma once

#include "store/SqlText.h"
#include "store/Statement.h"

#include <QString>

#include <atomic>
#include <initializer_list>

struct sqlite3;

namespace quelton {

// SQLite's transient destructor (-1): SQLite copies bound bytes at once.
// Statement::bindBlob always uses it.
inline const auto SqliteTransient = reinterpret_cast<void (*)(void *)>(-1);

// The one SQLite connection of the store; closed when the object goes away.
// Statements come only from constant text (SqlText); values are bound.
//
// Threads: owned by DatabaseManager and used only on its worker thread; code
// of other components reaches it through DatabaseManager::run.
class Connection
{
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Opens (creating when missing) the file read-write and checks that it is
    // a readable SQLite database and passes SQLite's quick check, so a
    // foreign or damaged file fails here with SQLite's own message
    // (cannotOpen, marked damaged when SQLite says so) and is left untouched.
    void open(const QString &path);
    void close();
    // A statement or the check at open found the file damaged. From then on
    // the connection prepares nothing (every prepare throws prepareFailed
    // marked damaged), so nothing more is written into the file. Any thread.
    bool isDamaged() const { return m_damaged.load(); }
    // Settings of the connection itself: write-ahead log with normal syncs
    // (a crash never corrupts the file; one transcript chunk is one short
    // transaction) and memory-mapped reads. Failures are ignored: they only
    // cost speed.
    void applyTuning();
    bool isOpen() const { return m_db != nullptr; }

    // Throws prepareFailed with SQLite's message ("Unknown error" without one,
    // also when the connection is closed).
    Statement prepare(SqlText sql) const;
    // One statement without parameters, stepped once: prepareFailed or
    // executeFailed.
    void execute(SqlText sql) const;
    // The same with each number bound as REAL to parameters 1..n in order.
    void executeWithDoubles(SqlText sql, std::initializer_list<double> values) const;

    qint64 lastInsertRowID() const;
    int changes() const;
    // SQLite's message for the connection, or "Unknown error".
    QString errorMessage() const;

    sqlite3 *handle() const { return m_db; }

private:
    // SQLite's quick check of the whole file: "ok", or its first complaint.
    static QString quickCheck(sqlite3 *db);

    sqlite3 *m_db = nullptr;
    mutable std::atomic<bool> m_damaged{false};
};

} // namespace quelton
