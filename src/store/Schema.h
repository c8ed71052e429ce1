#pragma once

#include <QString>
#include <QStringList>

namespace quelton {

class Connection;

// The store's schema: tables, indexes, column migrations and the move of the
// legacy table `audio_transcripts`. Threads: the database worker only.
namespace Schema {

// The store's own tables; the only names the column test accepts.
QStringList tableNames();

// Creates the tables and indexes (the first failure is thrown), then runs the
// column migrations (failures ignored) and moves legacy transcripts.
void createTables(Connection &connection);

// Whether `table`, one of tableNames(), has a column named exactly `column`.
// Any other table name, or a failure, gives false.
bool columnExists(Connection &connection, const QString &column, const QString &table);

} // namespace Schema
} // namespace quelton
