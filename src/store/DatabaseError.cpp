#include "DatabaseError.h"

#include <sqlite3.h>

namespace quelton {

namespace {

QString describe(DatabaseError::Kind kind, const QString &payload)
{
    switch (kind) {
    case DatabaseError::Kind::cannotOpen:
        return QStringLiteral("Cannot open database: ") + payload;
    case DatabaseError::Kind::prepareFailed:
        return QStringLiteral("Prepare statement failed: ") + payload;
    case DatabaseError::Kind::executeFailed:
        return QStringLiteral("Execute statement failed: ") + payload;
    }
    return payload;
}

} // namespace

DatabaseError::DatabaseError(Kind kind, const QString &payload, bool damaged)
    : std::runtime_error(describe(kind, payload).toStdString()), m_kind(kind), m_payload(payload),
      m_damaged(damaged)
{}

bool DatabaseError::isDamageCode(int sqliteResult)
{
    const int primary = sqliteResult & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

QString DatabaseError::description() const
{
    return describe(m_kind, m_payload);
}

} // namespace quelton
