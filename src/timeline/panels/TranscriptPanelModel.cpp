#include "timeline/panels/TranscriptPanelModel.h"

#include "core/Preferences.h"

#include <QRegularExpression>

namespace quelton {

namespace {

QList<TranscriptWord> allWords(const QList<TranscriptLine> &lines)
{
    QList<TranscriptWord> words;
    for (const TranscriptLine &line : lines)
        words += line.words;
    return words;
}

QString firstQueryPiece(const QString &query)
{
    static const QRegularExpression separators(QStringLiteral("[ \\n]+"));
    const QStringList pieces = query.split(separators, Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.first().toLower();
}

} // namespace

TranscriptPanelModel::TranscriptPanelModel(QObject *parent) : QObject(parent) {}

std::optional<TranscriptWord> TranscriptPanelModel::activeWord(const QList<TranscriptLine> &lines,
                                                               const QDateTime &time,
                                                               const QString &highlightQuery)
{
    const QList<TranscriptWord> words = allWords(lines);
    if (words.isEmpty())
        return std::nullopt;
    const QString piece = firstQueryPiece(highlightQuery);
    if (!piece.isEmpty()) {
        for (const TranscriptWord &word : words) {
            if (word.startTime >= time && word.transcript.text.toLower().contains(piece))
                return word;
        }
    }
    for (const TranscriptWord &word : words) {
        const QDateTime until = std::max(word.endTime, word.startTime.addMSecs(2000));
        if (word.startTime <= time && time <= until)
            return word;
    }
    const QDateTime soon = time.addMSecs(2000);
    for (const TranscriptWord &word : words) {
        if (word.startTime >= time && word.startTime <= soon)
            return word;
    }
    for (auto it = words.crbegin(); it != words.crend(); ++it) {
        if (it->startTime <= time)
            return *it;
    }
    return std::nullopt;
}

std::optional<TranscriptWord> TranscriptPanelModel::activeWord() const
{
    if (!m_currentTime.isValid())
        return std::nullopt;
    return activeWord(m_lines, m_currentTime.addMSecs(qint64(m_latencyShift * 1000)), m_highlightQuery);
}

std::optional<qint64> TranscriptPanelModel::activeWordID() const
{
    return m_activeWordID;
}

void TranscriptPanelModel::updateActiveWord()
{
    const std::optional<TranscriptWord> word = activeWord();
    const std::optional<qint64> id = word ? word->transcript.id : std::nullopt;
    if (id == m_activeWordID)
        return;
    m_activeWordID = id;
    emit activeWordChanged();
}

void TranscriptPanelModel::setLines(const QList<TranscriptLine> &lines)
{
    m_lines = lines;
    emit contentChanged();
    updateActiveWord();
}

void TranscriptPanelModel::setCurrentTime(const QDateTime &time)
{
    m_currentTime = time;
    updateActiveWord();
}

void TranscriptPanelModel::setHighlightQuery(const QString &query)
{
    m_highlightQuery = query;
    updateActiveWord();
}

void TranscriptPanelModel::setLatencyShift(double seconds)
{
    m_latencyShift = seconds;
    updateActiveWord();
}

void TranscriptPanelModel::setTitle(const QString &title)
{
    m_title = title;
    emit contentChanged();
}

void TranscriptPanelModel::setPlaceholder(const QString &placeholder)
{
    m_placeholder = placeholder;
    emit contentChanged();
}

void TranscriptPanelModel::moveTo(const QPointF &offset)
{
    m_offset = offset;
    emit geometryChanged();
}

void TranscriptPanelModel::resizeTo(const QSizeF &size)
{
    m_size = QSizeF(std::max(size.width(), kMinWidth), std::max(size.height(), kMinHeight));
    emit geometryChanged();
}

void TranscriptPanelModel::saveGeometry() const
{
    Preferences &preferences = Preferences::instance();
    preferences.setValue(QStringLiteral("Quelt.TranscriptX"), m_offset.x());
    preferences.setValue(QStringLiteral("Quelt.TranscriptY"), m_offset.y());
    preferences.setValue(QStringLiteral("Quelt.TranscriptWidth"), m_size.width());
    preferences.setValue(QStringLiteral("Quelt.TranscriptHeight"), m_size.height());
}

void TranscriptPanelModel::restoreGeometry()
{
    const Preferences &preferences = Preferences::instance();
    m_offset = QPointF(preferences.value(QStringLiteral("Quelt.TranscriptX"), 0.0).toDouble(),
                       preferences.value(QStringLiteral("Quelt.TranscriptY"), 0.0).toDouble());
    const double width = preferences.value(QStringLiteral("Quelt.TranscriptWidth"), 0.0).toDouble();
    const double height = preferences.value(QStringLiteral("Quelt.TranscriptHeight"), 0.0).toDouble();
    m_size = width > 100 && height > 100 ? QSizeF(width, height) : QSizeF(380, 400);
    emit geometryChanged();
}

QPointF TranscriptPanelModel::clampedOffset(const QPointF &offset, const QSizeF &card, const QSizeF &area)
{
    // At least 60 points of the card's width and its 40-point header stay
    // inside the area.
    const double x = std::clamp(offset.x(), 60.0 - card.width(), std::max(0.0, area.width() - 60.0));
    const double y = std::clamp(offset.y(), 0.0, std::max(0.0, area.height() - 40.0));
    return {x, y};
}

void TranscriptPanelModel::keepInside(const QSizeF &area)
{
    const QPointF clamped = clampedOffset(m_offset, m_size, area);
    if (clamped == m_offset)
        return;
    m_offset = clamped;
    emit geometryChanged();
}

} // namespace quelton
