#pragma once

#include <QString>

#include <stdexcept>

namespace quelton {

// The error of every store operation that fails. Thrown as an exception; the
// QFuture of an operation carries it to the awaiting caller.
class DatabaseError : public std::runtime_error
{
public:
    enum class Kind
    {
        cannotOpen,
        prepareFailed,
        executeFailed
    };

    // `damaged`: SQLite found the file damaged (a corruption result of a
    // statement or of the check at open); see isDamaged().
    DatabaseError(Kind kind, const QString &payload, bool damaged = false);

    static DatabaseError cannotOpen(const QString &payload) { return {Kind::cannotOpen, payload}; }
    static DatabaseError prepareFailed(const QString &payload) { return {Kind::prepareFailed, payload}; }
    static DatabaseError executeFailed(const QString &payload) { return {Kind::executeFailed, payload}; }

    Kind kind() const { return m_kind; }
    // The file itself is damaged: writing more into it can only make it
    // worse, and it must be kept as it is for recovery.
    bool isDamaged() const { return m_damaged; }
    // Whether an SQLite result code (primary or extended) says the file is
    // damaged or not a database.
    static bool isDamageCode(int sqliteResult);
    QString payload() const { return m_payload; }
    // "Cannot open database: ...", "Prepare statement failed: ...",
    // "Execute statement failed: ...".
    QString description() const;

private:
    Kind m_kind;
    QString m_payload;
    bool m_damaged = false;
};

} // namespace quelton
