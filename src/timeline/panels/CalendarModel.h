#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace quelton {

// State and rules of the calendar overlay: one month at a time, the days on
// which recordings start, the day of the timeline's selection, and which
// months can be reached (not past the current month, not more than 30 days
// before the first recording's day).
//
// Days are local dates; `availableDates` holds the local midnights of the
// days with recordings.
//
// Threads: the GUI thread.
class CalendarModel : public QObject
{
    Q_OBJECT
public:
    struct DayCell
    {
        QDate date;
        bool isSelected = false;
        bool hasRecording = false;
        bool isFuture = false;
        bool operator==(const DayCell &) const = default;
    };

    CalendarModel(QDateTime selectedDate, QSet<QDateTime> availableDates, QDateTime firstRecordingDate,
                  QObject *parent = nullptr);

    // Any day of the month shown.
    QDate viewingDate() const { return m_viewingDate; }
    QString title() const;               // "December 2026"
    static QStringList weekdaySymbols(); // Sunday first
    // The grid, Sunday first: blank cells (none) before the first day.
    QList<std::optional<DayCell>> daysInMonth() const;
    DayCell cellFor(const QDate &date) const;

    bool canGoToNextMonth() const;
    void previousMonth();
    void nextMonth();

    // `now` for tests; the clock's time otherwise.
    void setNow(const QDateTime &now) { m_now = now; }

    // A press on a day: reports its local midnight unless it lies in the future.
    void select(const QDate &date);

signals:
    void viewingDateChanged();
    void daySelected(const QDateTime &dayStart);

private:
    QDateTime now() const;

    QDateTime m_selectedDate;
    QSet<QDateTime> m_availableDates;
    QDateTime m_firstRecordingDate;
    QDate m_viewingDate;
    QDateTime m_now;
};

} // namespace quelton
