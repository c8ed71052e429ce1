// The screen text over the video: the observation under the playhead, its
// boxes, and the boxes that hold the searched words.
#include "timeline/TimelineState.h"
#include "timeline/TimelineViewModel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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

} // namespace quelton
