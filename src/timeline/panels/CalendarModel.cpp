#include "timeline/panels/CalendarModel.h"

#include "core/Clock.h"

#include <QLocale>

namespace quelton {

CalendarModel::CalendarModel(QDateTime selectedDate, QSet<QDateTime> availableDates,
                             QDateTime firstRecordingDate, QObject *parent)
    : QObject(parent), m_selectedDate(std::move(selectedDate)), m_availableDates(std::move(availableDates)),
      m_firstRecordingDate(std::move(firstRecordingDate)), m_viewingDate(m_selectedDate.toLocalTime().date())
{
    if (!m_viewingDate.isValid())
        m_viewingDate = now().toLocalTime().date();
}

QDateTime CalendarModel::now() const
{
    return m_now.isValid() ? m_now : Clock::current().now();
}

QString CalendarModel::title() const
{
    return QLocale().toString(m_viewingDate, QStringLiteral("MMMM yyyy"));
}

QStringList CalendarModel::weekdaySymbols()
{
    QStringList symbols;
    // Qt numbers Monday 1 … Sunday 7; the grid starts on Sunday.
    for (int day : {7, 1, 2, 3, 4, 5, 6})
        symbols << QLocale().dayName(day, QLocale::ShortFormat);
    return symbols;
}

CalendarModel::DayCell CalendarModel::cellFor(const QDate &date) const
{
    DayCell cell;
    cell.date = date;
    cell.isSelected = m_selectedDate.isValid() && m_selectedDate.toLocalTime().date() == date;
    cell.hasRecording = m_availableDates.contains(date.startOfDay());
    cell.isFuture = date.startOfDay() > now();
    return cell;
}

QList<std::optional<CalendarModel::DayCell>> CalendarModel::daysInMonth() const
{
    const QDate first(m_viewingDate.year(), m_viewingDate.month(), 1);
    if (!first.isValid())
        return {};
    QList<std::optional<DayCell>> cells;
    const int leadingBlanks = first.dayOfWeek() % 7; // Sunday 0 … Saturday 6
    for (int i = 0; i < leadingBlanks; ++i)
        cells.append(std::nullopt);
    for (int day = 0; day < first.daysInMonth(); ++day)
        cells.append(cellFor(first.addDays(day)));
    return cells;
}

bool CalendarModel::canGoToNextMonth() const
{
    const QDate next = m_viewingDate.addMonths(1);
    const QDate today = now().toLocalTime().date();
    if (!next.isValid())
        return false;
    return next.year() < today.year() || (next.year() == today.year() && next.month() <= today.month());
}

void CalendarModel::previousMonth()
{
    const QDate previous = m_viewingDate.addMonths(-1);
    if (!previous.isValid())
        return;
    if (m_firstRecordingDate.isValid()) {
        const QDateTime limit = m_firstRecordingDate.toLocalTime().date().startOfDay().addSecs(-2'592'000);
        // The month shown is compared by the instant it stands for.
        const QDateTime candidate(previous, m_selectedDate.isValid() ? m_selectedDate.toLocalTime().time()
                                                                     : QTime(0, 0));
        if (candidate < limit)
            return;
    }
    m_viewingDate = previous;
    emit viewingDateChanged();
}

void CalendarModel::nextMonth()
{
    if (!canGoToNextMonth())
        return;
    m_viewingDate = m_viewingDate.addMonths(1);
    emit viewingDateChanged();
}

void CalendarModel::select(const QDate &date)
{
    if (cellFor(date).isFuture)
        return;
    emit daySelected(date.startOfDay());
}

} // namespace quelton
