#include "Statement.h"

#include "store/DatabaseError.h"

#include <sqlite3.h>

#include <utility>

namespace quelton {

namespace {

QString messageOf(sqlite3 *db)
{
    const char *message = db ? sqlite3_errmsg(db) : nullptr;
    return message && *message ? QString::fromUtf8(message) : QStringLiteral("Unknown error");
}

} // namespace

double toDatabaseSeconds(const QDateTime &time)
{
    return static_cast<double>(time.toMSecsSinceEpoch()) / 1000.0;
}

QDateTime fromDatabaseSeconds(double seconds)
{
    return QDateTime::fromMSecsSinceEpoch(qRound64(seconds * 1000.0), Qt::UTC);
}

Statement::Statement(sqlite3 *db, sqlite3_stmt *statement, std::atomic<bool> *damaged)
    : m_db(db), m_statement(statement), m_damaged(damaged)
{}

Statement::~Statement()
{
    if (m_statement)
        sqlite3_finalize(m_statement);
}

Statement::Statement(Statement &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_statement(std::exchange(other.m_statement, nullptr)),
      m_damaged(std::exchange(other.m_damaged, nullptr))
{}

Statement &Statement::operator=(Statement &&other) noexcept
{
    if (this != &other) {
        if (m_statement)
            sqlite3_finalize(m_statement);
        m_db = std::exchange(other.m_db, nullptr);
        m_statement = std::exchange(other.m_statement, nullptr);
        m_damaged = std::exchange(other.m_damaged, nullptr);
    }
    return *this;
}

Statement &Statement::bind(int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(m_statement, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement &Statement::bind(int index, const std::optional<QString> &text)
{
    return text ? bind(index, *text) : bindNull(index);
}

Statement &Statement::bind(int index, double value)
{
    sqlite3_bind_double(m_statement, index, value);
    return *this;
}

Statement &Statement::bind(int index, const QDateTime &time)
{
    return bind(index, toDatabaseSeconds(time));
}

Statement &Statement::bind(int index, const std::optional<QDateTime> &time)
{
    return time ? bind(index, *time) : bindNull(index);
}

Statement &Statement::bindInt(int index, int value)
{
    sqlite3_bind_int(m_statement, index, value);
    return *this;
}

Statement &Statement::bindInt64(int index, qint64 value)
{
    sqlite3_bind_int64(m_statement, index, value);
    return *this;
}

Statement &Statement::bindNull(int index)
{
    sqlite3_bind_null(m_statement, index);
    return *this;
}

Statement &Statement::bindBlob(int index, std::span<const std::byte> bytes)
{
    sqlite3_bind_blob64(m_statement, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    return *this;
}

Statement &Statement::bindBlob(int index, const QByteArray &bytes)
{
    return bindBlob(index, std::as_bytes(std::span(bytes.constData(), static_cast<size_t>(bytes.size()))));
}

int Statement::step()
{
    return sqlite3_step(m_statement);
}

void Statement::reset()
{
    sqlite3_reset(m_statement);
}

void Statement::checkDamage(int result)
{
    if (!DatabaseError::isDamageCode(result))
        return;
    if (m_damaged)
        m_damaged->store(true);
    throw DatabaseError(DatabaseError::Kind::executeFailed, messageOf(m_db), true);
}

bool Statement::next()
{
    const int result = step();
    if (result == SQLITE_ROW)
        return true;
    checkDamage(result);
    return false;
}

void Statement::run()
{
    const int result = step();
    if (result == SQLITE_DONE)
        return;
    checkDamage(result);
    throw DatabaseError::executeFailed(messageOf(m_db));
}

bool Statement::isNull(int column) const
{
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

int Statement::columnType(int column) const
{
    return sqlite3_column_type(m_statement, column);
}

QString Statement::text(int column) const
{
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    if (!bytes)
        return {};
    return QString::fromUtf8(bytes, sqlite3_column_bytes(m_statement, column));
}

QByteArrayView Statement::utf8(int column) const
{
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    if (!bytes)
        return {};
    return QByteArrayView(bytes, sqlite3_column_bytes(m_statement, column));
}

std::optional<QString> Statement::optionalText(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

double Statement::real(int column) const
{
    return sqlite3_column_double(m_statement, column);
}

int Statement::integer(int column) const
{
    return sqlite3_column_int(m_statement, column);
}

qint64 Statement::integer64(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

QDateTime Statement::date(int column) const
{
    return fromDatabaseSeconds(real(column));
}

std::optional<QDateTime> Statement::optionalDate(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return date(column);
}

std::span<const std::byte> Statement::blob(int column) const
{
    const void *data = sqlite3_column_blob(m_statement, column);
    const int size = sqlite3_column_bytes(m_statement, column);
    if (!data || size <= 0)
        return {};
    return {static_cast<const std::byte *>(data), static_cast<size_t>(size)};
}

} // namespace quelton
