#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <optional>
#include <span>

struct sqlite3;
struct sqlite3_stmt;

namespace quelton {

// One prepared SQLite statement; finalized when the object goes away, on
// success and failure alike. Parameters and columns are numbered as SQLite
// numbers them (parameters from 1, columns from 0). Dates are REAL seconds
// since 1970; texts UTF-8; an absent optional binds and reads as NULL.
//
// Threads: use only on the thread that owns the connection (the database
// worker).
class Statement
{
public:
    // `damaged`, when given, is the connection's flag: a step that finds the
    // file damaged sets it, and the connection then prepares nothing more.
    Statement(sqlite3 *db, sqlite3_stmt *statement, std::atomic<bool> *damaged = nullptr);
    ~Statement();
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    Statement &bind(int index, const QString &text);
    Statement &bind(int index, const std::optional<QString> &text);
    Statement &bind(int index, double value);
    Statement &bind(int index, const QDateTime &time);
    Statement &bind(int index, const std::optional<QDateTime> &time);
    Statement &bindInt(int index, int value);
    Statement &bindInt64(int index, qint64 value);
    Statement &bindNull(int index);
    // The bytes are copied by SQLite (transient destructor).
    Statement &bindBlob(int index, std::span<const std::byte> bytes);
    Statement &bindBlob(int index, const QByteArray &bytes);

    // Reading: true while the statement yields a row; any other result ends
    // the reading, except a damaged file, which throws executeFailed marked
    // damaged (a read that stopped early must not pass for a complete one).
    bool next();
    // Writing: steps once; anything other than "done" throws executeFailed
    // with SQLite's message (marked damaged for a damaged file).
    void run();
    // Makes the statement ready to run again (bindings stay until rebound).
    void reset();
    // The raw result code of one step, for callers that decide themselves.
    int step();

    bool isNull(int column) const;
    int columnType(int column) const;
    QString text(int column) const;
    // The column's UTF-8 bytes, valid until the next step or column call.
    QByteArrayView utf8(int column) const;
    std::optional<QString> optionalText(int column) const;
    double real(int column) const;
    int integer(int column) const;
    qint64 integer64(int column) const;
    QDateTime date(int column) const;
    std::optional<QDateTime> optionalDate(int column) const;
    // The blob's bytes, valid until the next step or column call.
    std::span<const std::byte> blob(int column) const;

    sqlite3_stmt *handle() const { return m_statement; }

private:
    // Throws executeFailed marked damaged when `result` says the file is damaged.
    void checkDamage(int result);

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
    std::atomic<bool> *m_damaged = nullptr;
};

// Seconds since 1970 as stored in the database, and back (UTC).
double toDatabaseSeconds(const QDateTime &time);
QDateTime fromDatabaseSeconds(double seconds);

} // namespace quelton
