#include "index/ScreenTextReading.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace quelton {

namespace ScreenTextReading {

namespace {

constexpr double kRowTolerance = 0.02;
constexpr int kMinCharacters = 8;

int graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

QList<RecognizedLine> readingOrder(QList<RecognizedLine> lines)
{
    // Top first (greater bottom edge), then left to right: a strict order.
    std::stable_sort(lines.begin(), lines.end(), [](const RecognizedLine &a, const RecognizedLine &b) {
        if (a.box.y() != b.box.y())
            return a.box.y() > b.box.y();
        return a.box.x() < b.box.x();
    });
    QList<RecognizedLine> ordered;
    ordered.reserve(lines.size());
    for (qsizetype start = 0; start < lines.size();) {
        const double rowTop = lines[start].box.y();
        qsizetype end = start + 1;
        while (end < lines.size() && rowTop - lines[end].box.y() <= kRowTolerance)
            ++end;
        std::stable_sort(
            lines.begin() + start, lines.begin() + end,
            [](const RecognizedLine &a, const RecognizedLine &b) { return a.box.x() < b.box.x(); });
        for (qsizetype i = start; i < end; ++i)
            ordered.append(lines[i]);
        start = end;
    }
    return ordered;
}

RecognitionResult compose(const QList<RecognizedLine> &lines, float minConfidence)
{
    RecognitionResult result;
    QStringList texts;
    QJsonArray boxes;
    float confidenceSum = 0;
    int kept = 0;
    for (const RecognizedLine &line : readingOrder(lines)) {
        if (!(line.confidence >= minConfidence))
            continue;
        texts.append(line.text);
        confidenceSum += line.confidence;
        ++kept;
        boxes.append(QJsonObject{{QStringLiteral("x"), line.box.x()},
                                 {QStringLiteral("y"), line.box.y()},
                                 {QStringLiteral("w"), line.box.width()},
                                 {QStringLiteral("h"), line.box.height()},
                                 {QStringLiteral("text"), line.text}});
    }
    if (kept == 0)
        return result;
    result.text = texts.join(u' ').simplified();
    result.avgConfidence = double(confidenceSum / float(kept));
    result.bboxJSON = QString::fromUtf8(QJsonDocument(boxes).toJson(QJsonDocument::Compact));
    return result;
}

bool isAcceptableText(const QString &text)
{
    if (text.isEmpty())
        return false;
    return text.split(u' ', Qt::SkipEmptyParts).size() >= 2 || graphemeCount(text) >= kMinCharacters;
}

} // namespace ScreenTextReading

void ScreenTextRuns::read(double sampleSeconds, const RecognitionResult &result)
{
    const QString key = result.text.normalized(QString::NormalizationForm_C);
    if (m_pending && key == m_pendingKey)
        return; // the same text: the run goes on, its first frame's boxes stay
    if (m_pending) {
        m_pending->endOffset = sampleSeconds;
        m_closed.append(*m_pending);
        m_pending.reset();
    }
    if (ScreenTextReading::isAcceptableText(result.text)) {
        m_pending = OCRObservation{0,           QString(),       sampleSeconds,       0,
                                   result.text, result.bboxJSON, result.avgConfidence};
        m_pendingKey = key;
    }
}

QList<OCRObservation> ScreenTextRuns::finish(double durationSeconds)
{
    if (m_pending) {
        m_pending->endOffset = durationSeconds;
        m_closed.append(*m_pending);
        m_pending.reset();
    }
    return std::exchange(m_closed, {});
}

} // namespace quelton
