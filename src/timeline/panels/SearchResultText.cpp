#include "timeline/panels/SearchResultText.h"

#include <QStringList>

#include <cmath>

namespace quelton::searchresulttext {

namespace {

const QChar Ellipsis(0x2026);

// Pieces between whitespace characters, empty pieces dropped.
QStringList words(const QString &text)
{
    QStringList pieces;
    QString current;
    for (const QChar c : text) {
        if (c.isSpace()) {
            if (!current.isEmpty())
                pieces.append(current);
            current.clear();
        } else {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces;
}

QString fallback(const QString &text, const QStringList &all, int maxWords)
{
    if (all.size() <= maxWords)
        return text;
    return QStringList(all.mid(0, maxWords)).join(u' ') + Ellipsis;
}

} // namespace

QString makeSnippet(const QString &text, const QString &query, int contextWords, int maxWords)
{
    const QString q = query.trimmed();
    const QStringList all = words(text);
    const qsizetype at = q.isEmpty() ? -1 : text.indexOf(q, 0, Qt::CaseInsensitive);
    if (at < 0)
        return fallback(text, all, maxWords);

    // A word that the occurrence starts inside of counts its front part.
    const qsizetype before = words(text.left(at)).size();
    const qsizetype queryWords = std::max<qsizetype>(1, words(q).size());
    const qsizetype start = before - contextWords;
    const qsizetype end = before + queryWords + contextWords;
    const qsizetype first = std::max<qsizetype>(start, 0);
    const qsizetype last = std::min<qsizetype>(end, all.size());
    QStringList window = all.mid(first, std::max<qsizetype>(0, last - first));
    if (window.size() > maxWords)
        window = window.mid(0, maxWords);
    QString result = window.join(u' ');
    if (start > 0)
        result.prepend(Ellipsis);
    if (end < all.size())
        result.append(Ellipsis);
    return result;
}

QString headline(const SearchResult &result, const QString &query, const QString &timeLabel)
{
    if (result.text.isEmpty())
        return QStringLiteral("Match at ") + timeLabel;
    return makeSnippet(result.text, query, 5, 40);
}

QString badgeText(const SearchResult &result)
{
    const QString source =
        result.sourceType == SegmentSourceType::Audio ? QStringLiteral("AUDIO") : QStringLiteral("SCREEN");
    const QString kind =
        result.matchType == MatchType::Exact ? QStringLiteral("EXACT") : QStringLiteral("MEANING");
    return source + QStringLiteral(": ") + kind;
}

QString scoreText(const SearchResult &result)
{
    if (result.matchType != MatchType::Semantic)
        return {};
    return QString::number(static_cast<qint64>(std::trunc(result.score * 100.0))) + u'%';
}

} // namespace quelton::searchresulttext
