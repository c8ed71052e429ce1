// The calendar's month grid and reachable months, and the tour's steps,
// spotlight and card placement.
#include "timeline/panels/CalendarModel.h"
#include "timeline/panels/TimelineTourModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quelton;

namespace {

int blanks(const QList<std::optional<CalendarModel::DayCell>> &cells)
{
    int count = 0;
    while (count < cells.size() && !cells[count])
        ++count;
    return count;
}

} // namespace

TEST(Calendar, MonthGridStartsOnSunday)
{
    struct Case
    {
        QDate month;
        int leadingBlanks;
        int days;
    } cases[] = {
        {QDate(2028, 2, 10), 2, 29}, // a leap February starting on a Tuesday
        {QDate(2026, 3, 29), 0, 31}, // starts on a Sunday; has the short DST day
        {QDate(2026, 8, 1), 6, 31},  // starts on a Saturday: six rows
        {QDate(2027, 2, 1), 1, 28},
    };
    for (const Case &c : cases) {
        CalendarModel model(QDateTime(c.month, QTime(12, 0)), {}, {});
        model.setNow(QDateTime(QDate(2030, 1, 1), QTime(0, 0)));
        const auto cells = model.daysInMonth();
        EXPECT_EQ(blanks(cells), c.leadingBlanks) << c.month.toString().toStdString();
        EXPECT_EQ(cells.size() - blanks(cells), c.days) << c.month.toString().toStdString();
        EXPECT_EQ(cells.last()->date.day(), c.days);
    }
    EXPECT_EQ(CalendarModel::weekdaySymbols().size(), 7);
}

TEST(Calendar, CellsAndSelection)
{
    const QDateTime selected(QDate(2026, 12, 10), QTime(15, 30));
    const QSet<QDateTime> days{QDate(2026, 12, 3).startOfDay(), QDate(2026, 12, 10).startOfDay()};
    CalendarModel model(selected, days, QDateTime(QDate(2026, 11, 20), QTime(9, 0)));
    model.setNow(QDateTime(QDate(2026, 12, 18), QTime(8, 0)));
    EXPECT_TRUE(model.cellFor(QDate(2026, 12, 10)).isSelected);
    EXPECT_TRUE(model.cellFor(QDate(2026, 12, 3)).hasRecording);
    EXPECT_FALSE(model.cellFor(QDate(2026, 12, 4)).hasRecording);
    EXPECT_FALSE(model.cellFor(QDate(2026, 12, 18)).isFuture); // today
    EXPECT_TRUE(model.cellFor(QDate(2026, 12, 19)).isFuture);

    QSignalSpy picked(&model, &CalendarModel::daySelected);
    model.select(QDate(2026, 12, 19)); // future: never
    model.select(QDate(2026, 12, 3));
    ASSERT_EQ(picked.size(), 1);
    EXPECT_EQ(picked.first().first().toDateTime(), QDate(2026, 12, 3).startOfDay());
}

TEST(Calendar, MonthsBetweenTheFirstRecordingAndNow)
{
    CalendarModel model(QDateTime(QDate(2026, 12, 10), QTime(15, 30)), {},
                        QDateTime(QDate(2026, 11, 20), QTime(9, 0)));
    model.setNow(QDateTime(QDate(2026, 12, 18), QTime(8, 0)));
    EXPECT_FALSE(model.canGoToNextMonth()); // the current month is the last
    model.nextMonth();
    EXPECT_EQ(model.viewingDate().month(), 12);
    model.previousMonth(); // Nov 10: within 30 days before Nov 20
    EXPECT_EQ(model.viewingDate(), QDate(2026, 11, 10));
    model.previousMonth(); // Oct 10: more than 30 days before
    EXPECT_EQ(model.viewingDate(), QDate(2026, 11, 10));
    EXPECT_TRUE(model.canGoToNextMonth());
    model.nextMonth();
    EXPECT_EQ(model.viewingDate(), QDate(2026, 12, 10));

    CalendarModel unlimited(QDateTime(QDate(2026, 12, 10), QTime(12, 0)), {}, {});
    for (int i = 0; i < 24; ++i)
        unlimited.previousMonth();
    EXPECT_EQ(unlimited.viewingDate(), QDate(2024, 12, 10));
}

TEST(Tour, StepsSpotlightAndCard)
{
    TimelineTourModel tour;
    ASSERT_EQ(TimelineTourModel::steps().size(), 7);
    const QSizeF area(1000, 700);
    // No frame yet: a point in the middle.
    EXPECT_EQ(tour.spotlightRect(area), QRectF(500, 350, 1, 1));
    tour.setFrame(TourAnchorID::scrubber, QRectF(100, 600, 800, 60));
    tour.setFrame(TourAnchorID::video, QRectF(200, 50, 600, 400));
    EXPECT_EQ(tour.spotlightRect(area), QRectF(100, 600, 800, 60));
    EXPECT_EQ(TimelineTourModel::holeRect(QRectF(100, 600, 800, 60)), QRectF(90, 590, 820, 80));
    EXPECT_FALSE(tour.showsBack());
    tour.advance();
    tour.advance();
    EXPECT_EQ(tour.step().anchor, TourAnchorID::video);
    EXPECT_EQ(tour.spotlightRect(area), QRectF(0, 50, 1000, 400)); // the full width

    // Above the spotlight when its top is below 194, else below it.
    EXPECT_EQ(TimelineTourModel::cardPosition(QRectF(400, 194, 10, 10), area), QPointF(405, 194 + 10 + 109));
    EXPECT_EQ(TimelineTourModel::cardPosition(QRectF(400, 300, 10, 10), area), QPointF(405, 300 - 109));
    EXPECT_EQ(TimelineTourModel::cardPosition(QRectF(400, 194.5, 10, 10), area).y(), 100); // clamped
    EXPECT_EQ(TimelineTourModel::cardPosition(QRectF(0, 300, 20, 10), area).x(), 150);
    EXPECT_EQ(TimelineTourModel::cardPosition(QRectF(980, 300, 20, 10), area).x(), 850);
    EXPECT_EQ(TimelineTourModel::cardPosition(QRectF(400, 150, 10, 540), area).y(), 600); // clamped

    QSignalSpy finished(&tour, &TimelineTourModel::finished);
    while (tour.stepIndex() < 6)
        tour.advance();
    EXPECT_EQ(tour.nextTitle(), QStringLiteral("Done"));
    EXPECT_TRUE(tour.showsBack());
    tour.advance();
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(tour.stepIndex(), 6);
    for (int i = 0; i < 10; ++i)
        tour.goBack();
    EXPECT_EQ(tour.stepIndex(), 0);
}
