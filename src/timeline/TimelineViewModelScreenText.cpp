// The screen text over the video: the observation under the playhead, its
// boxes, and the boxes that hold the searched words; and the debug panel
// over the video.
#include "timeline/TimelineState.h"
#include "timeline/TimelineViewModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace quelton {

namespace {

std::optional<OCRBox> parseBox(const QJsonObject &object)
{
    OCRBox box;
    double *fields[] = {&box.x, &box.y, &box.w, &box.h};
    const char *keys[] = {"x", "y", "w", "h"};
    for (int i = 0; i < 4; ++i) {
        const QJsonValue value = object.value(QLatin1String(keys[i]));
        if (!value.isDouble())
            return std::nullopt;
        *fields[i] = value.toDouble();
    }
    if (object.value(QLatin1String("text")).isString())
        box.text = object.value(QLatin1String("text")).toString();
    return box;
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The locale's time with seconds, without a time zone.
QString timeWithSeconds(const QDateTime &date)
{
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return QLocale().toString(date.toLocalTime().time(), format.trimmed());
}

} // namespace

QRectF OCRBox::rectIn(const QSizeF &size) const
{
    return {x * size.width(), (1 - y - h) * size.height(), w * size.width(), h * size.height()};
}

std::optional<RecordingSegment> TimelineViewModel::videoSegmentAtSelection() const
{
    const QDateTime at = m_state->selectedTimestamp();
    for (const RecordingSegment &row : m_state->timelineRecordings()) {
        if (row.mediaType.toLower().contains(QLatin1String("audio")))
            continue;
        if (row.startTime <= at && at <= row.endTime)
            return row;
    }
    return std::nullopt;
}

void TimelineViewModel::setOCRObservations(QList<OCRObservation> observations)
{
    m_ocrObservations = std::move(observations);
    emit overlayChanged();
}

std::optional<OCRObservation> TimelineViewModel::observationAtSelection() const
{
    const std::optional<RecordingSegment> segment = videoSegmentAtSelection();
    if (!segment)
        return std::nullopt;
    const double offset = segment->startTime.msecsTo(m_state->selectedTimestamp()) / 1000.0;
    for (const OCRObservation &observation : m_ocrObservations) {
        if (observation.startOffset <= offset && offset < observation.endOffset)
            return observation;
    }
    // The playhead on the very end of the last window.
    for (const OCRObservation &observation : m_ocrObservations) {
        if (observation.endOffset == offset)
            return observation;
    }
    return std::nullopt;
}

QList<OCRBox> TimelineViewModel::parseBoxes(const QString &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return {};
    QList<OCRBox> boxes;
    for (const QJsonValue &value : document.array()) {
        if (!value.isObject())
            continue;
        if (const std::optional<OCRBox> box = parseBox(value.toObject()))
            boxes.append(*box);
    }
    return boxes;
}

QList<OCRBox> TimelineViewModel::boxesAtSelection() const
{
    const std::optional<OCRObservation> observation = observationAtSelection();
    if (!observation || !observation->bboxJSON)
        return {};
    return parseBoxes(*observation->bboxJSON);
}

QList<OCRBox> TimelineViewModel::searchHighlightBoxes(const QString &query) const
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return {};
    QList<OCRBox> matches;
    for (const OCRBox &box : boxesAtSelection()) {
        if (!box.text.isEmpty() && box.text.toLower().contains(q))
            matches.append(box);
    }
    return matches;
}

void TimelineViewModel::setShowOCRDebugOverlay(bool show)
{
    m_showOCRDebugOverlay = show;
    emit overlayChanged();
}

QList<OCRBox> TimelineViewModel::overlayBoxes(const QString &highlightQuery) const
{
    if (m_showOCRDebugOverlay)
        return boxesAtSelection();
    if (m_state->showSearchOCRHighlight())
        return searchHighlightBoxes(highlightQuery);
    return {};
}

void TimelineViewModel::setShowDebug(bool show)
{
    m_showDebug = show;
    emit overlayChanged();
}

QList<TimelineViewModel::DebugLine> TimelineViewModel::debugLines(int playerItemStatus, bool hasContent) const
{
    const QList<RecordingSegment> &recordings = m_state->timelineRecordings();
    const QDateTime at = m_state->selectedTimestamp();
    QList<DebugLine> lines = {
        {QStringLiteral("State: Ready=%1, Playing=%2")
             .arg(yesNo(m_state->loadState() == TimelineLoadState::ready), yesNo(m_state->isPlaying()))},
        {QStringLiteral("Item Status: %1").arg(playerItemStatus)},
        {QStringLiteral("HasContent: ") + yesNo(hasContent)},
        {QStringLiteral("ActiveRecs: %1").arg(recordings.size())},
        {QStringLiteral("Time: ") + QLocale().toString(at.toLocalTime(), QLocale::LongFormat)},
        {QStringLiteral("Visual Blocks: %1").arg(m_state->visualBlocks().size())},
        {QStringLiteral("Overlap: ") + m_overlapSummary},
        {QStringLiteral("Active Segments:")},
    };
    for (const RecordingSegment &row : recordings) {
        if (row.startTime <= at && at <= row.endTime)
            lines.append({QStringLiteral("• %1 (%2) [%3 - %4]")
                              .arg(row.mediaType, row.displayID, timeWithSeconds(row.startTime),
                                   timeWithSeconds(row.endTime)),
                          true});
    }
    return lines;
}

} // namespace quelton
