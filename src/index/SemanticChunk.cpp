#include "index/SemanticChunk.h"

namespace quelton {

namespace {

constexpr qsizetype kMaxRows = 50;
constexpr qsizetype kMinRowsAtSentenceEnd = 30;

// Trims Unicode space separators and tabs, but not line breaks.
QString trimSpacesAndTabs(const QString &text)
{
    const auto isBlank = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype start = 0, end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

QList<SemanticChunk> chunkTranscripts(const QList<Transcript> &rows)
{
    QList<SemanticChunk> chunks;
    QStringList texts;
    double start = 0;
    double end = 0;
    const auto close = [&] {
        const QString joined = texts.join(u' ');
        if (!joined.trimmed().isEmpty())
            chunks.append(SemanticChunk{joined, start, end});
        texts.clear();
    };
    for (const Transcript &row : rows) {
        if (texts.isEmpty())
            start = row.startOffset;
        texts.append(row.text);
        end = row.endOffset;
        const QString trimmed = trimSpacesAndTabs(row.text);
        const bool sentenceEnd = !trimmed.isEmpty() && QStringLiteral(".!?").contains(trimmed.back());
        if (texts.size() >= kMaxRows || (sentenceEnd && texts.size() >= kMinRowsAtSentenceEnd))
            close();
    }
    if (!texts.isEmpty())
        close();
    return chunks;
}

} // namespace quelton
