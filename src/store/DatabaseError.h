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

    DatabaseError(Kind kind, const QString &payload);

    static DatabaseError cannotOpen(const QString &payload) { return {Kind::cannotOpen, payload}; }
    static DatabaseError prepareFailed(const QString &payload) { return {Kind::prepareFailed, payload}; }
    static DatabaseError executeFailed(const QString &payload) { return {Kind::executeFailed, payload}; }

    Kind kind() const { return m_kind; }
    QString payload() const { return m_payload; }
    // "Cannot open database: ...", "Prepare statement failed: ...",
    // "Execute statement failed: ...".
    QString description() const;

private:
    Kind m_kind;
    QString m_payload;
};

} // namespace quelton
