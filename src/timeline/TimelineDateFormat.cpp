#include "timeline/TimelineDateFormat.h"

#include "core/Clock.h"

#include <QLocale>

namespace quelton {

namespace {

// Qt's locales have a long and a short time format; the long one carries the
// seconds like a medium style, but also a time-zone name, which is dropped.
QString mediumTime(const QDateTime &date)
{
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    format.remove(QLatin1Char('t'));
    return QLocale().toString(date.toLocalTime().time(), format.trimmed());
}

} // namespace

QString formatTimelineDate(const QDateTime &date, const QDateTime &now)
{
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    if (day == today)
        return QStringLiteral("Today, ") + mediumTime(date);
    if (day == today.addDays(-1))
        return QStringLiteral("Yesterday, ") + mediumTime(date);
    return QLocale().toString(date.toLocalTime(), QStringLiteral("MMM d, HH:mm:ss"));
}

QString formatTimelineDate(const QDateTime &date)
{
    return formatTimelineDate(date, Clock::current().now());
}

} // namespace quelton
