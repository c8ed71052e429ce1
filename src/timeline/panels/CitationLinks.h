#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace quelton::citationlinks {

// One stretch of an Ask AI answer: plain text, or a bracketed citation
// number ("[3]") that links to citation row `number`.
struct Piece
{
    QString text;
    std::optional<qint64> number; // set for a link
    bool operator==(const Piece &) const = default;
};

// The answer cut into pieces. While the answer is still being generated it
// is one plain piece. Otherwise every "[digits]" whose number names one of
// the `citationCount` citations (1…count) becomes a link; any other bracketed
// number stays plain text.
QList<Piece> pieces(const QString &answer, bool isGenerating, qsizetype citationCount);

// The link of citation n: "quelton-askai://citation/<digits>".
QString linkFor(const QString &digits);

// The citation row a clicked link leads to, or none when the link is not
// one of ours (another scheme, a number that is not a whole 64-bit number).
std::optional<qint64> citationNumber(const QString &url);

} // namespace quelton::citationlinks
