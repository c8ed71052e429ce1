#pragma once

#include "store/Transcript.h"

#include <QList>
#include <QString>

namespace quelton {

// A stretch of transcript rows cut for embedding (times are seconds from the
// start of the recording's file).
struct SemanticChunk
{
    QString text;
    double startTime = 0;
    double endTime = 0;

    bool operator==(const SemanticChunk &) const = default;
};

// Cuts transcript rows (in start order) into chunks: a chunk closes after 50
// rows, or after at least 30 rows at a row whose text (trimmed of spaces and
// tabs) ends with '.', '!' or '?'. Row texts are joined with single spaces;
// a chunk whose text is blank is dropped.
QList<SemanticChunk> chunkTranscripts(const QList<Transcript> &rows);

} // namespace quelton
