#include "timeline/panels/CitationLinks.h"

#include <QRegularExpression>
#include <QUrl>

namespace quelton::citationlinks {

namespace {

const QString Scheme = QStringLiteral("quelton-askai");

std::optional<qint64> wholeNumber(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace

QString linkFor(const QString &digits)
{
    return Scheme + QStringLiteral("://citation/") + digits;
}

QList<Piece> pieces(const QString &answer, bool isGenerating, qsizetype citationCount)
{
    if (isGenerating)
        return {{answer, std::nullopt}};
    static const QRegularExpression citation(QStringLiteral("\\[(\\d+)\\]"));
    QList<Piece> out;
    qsizetype position = 0;
    auto plain = [&](qsizetype until) {
        if (until <= position)
            return;
        const QString text = answer.mid(position, until - position);
        if (!out.isEmpty() && !out.last().number)
            out.last().text += text;
        else
            out.append({text, std::nullopt});
    };
    for (auto it = citation.globalMatch(answer); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const std::optional<qint64> number = wholeNumber(match.captured(1));
        // Only numbers of this answer's citations become links.
        if (!number || *number < 1 || *number > citationCount)
            continue;
        plain(match.capturedStart());
        out.append({match.captured(0), number});
        position = match.capturedEnd();
    }
    plain(answer.size());
    if (out.isEmpty())
        out.append({QString(), std::nullopt});
    return out;
}

std::optional<qint64> citationNumber(const QString &url)
{
    // The scheme is compared as written (QUrl would lower-case it).
    if (!url.startsWith(Scheme + QStringLiteral("://")))
        return std::nullopt;
    const QUrl parsed(url);
    if (parsed.host() != QLatin1String("citation"))
        return std::nullopt;
    const QString path = parsed.path();
    if (!path.startsWith(u'/'))
        return std::nullopt;
    return wholeNumber(path.mid(1));
}

} // namespace quelton::citationlinks
