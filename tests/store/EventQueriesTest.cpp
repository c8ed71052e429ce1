#include "support/StoreTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace quelton;
using test::await;
using test::utc;

namespace {

struct Span
{
    QDateTime start;
    std::optional<QDateTime> end;
    bool operator==(const Span &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Span &span)
{
    return out << qPrintable(span.start.toString(QStringLiteral("HH:mm"))) << "-"
               << (span.end ? qPrintable(span.end->toString(QStringLiteral("HH:mm"))) : "open");
}

} // namespace

TEST(EventQueries, TrimCutsADeletedRangeOutOfBothTables)
{
    // Range 10:00-10:30 deleted.
    const struct
    {
        const char *name;
        Span before;
        std::optional<Span> after; // none: deleted
    } cases[] = {
        {"spans the range", {utc(9, 50), utc(10, 40)}, Span{utc(9, 50), utc(10, 40)}},
        {"tail inside", {utc(9, 50), utc(10, 15)}, Span{utc(9, 50), utc(10, 0)}},
        {"head inside", {utc(10, 20), utc(10, 40)}, Span{utc(10, 30), utc(10, 40)}},
        {"wholly inside", {utc(10, 5), utc(10, 25)}, std::nullopt},
        {"open, began inside", {utc(10, 10), std::nullopt}, Span{utc(10, 30), std::nullopt}},
        {"open, began before", {utc(9, 0), std::nullopt}, Span{utc(9, 0), std::nullopt}},
        {"ends at range start", {utc(9, 40), utc(10, 0)}, Span{utc(9, 40), utc(10, 0)}},
        {"begins at range end", {utc(10, 30), utc(10, 50)}, Span{utc(10, 30), utc(10, 50)}},
    };
    for (const auto &c : cases) {
        test::OpenDatabase store;
        const qint64 eventID =
            await(store.db->insertWindowEvent(QStringLiteral("App"), std::nullopt, c.before.start));
        const qint64 meetingID = await(store.db->insertMeetingSession(
            MeetingKind::zoom, QStringLiteral("zoom.us"), std::nullopt, c.before.start));
        if (c.before.end) {
            await(store.db->closeWindowEvent(eventID, *c.before.end));
            await(store.db->closeMeetingSession(meetingID, *c.before.end));
        }
        await(store.db->trimWindowEventsInRange(utc(10, 0), utc(10, 30)));
        await(store.db->trimMeetingSessionsInRange(utc(10, 0), utc(10, 30)));
        const auto events = await(store.db->fetchWindowEventsInRange(utc(0, 0), utc(23, 0)));
        const auto meetings = await(store.db->fetchMeetingSessionsInRange(utc(0, 0), utc(23, 0)));
        if (!c.after) {
            EXPECT_TRUE(events.isEmpty()) << c.name;
            EXPECT_TRUE(meetings.isEmpty()) << c.name;
            continue;
        }
        ASSERT_EQ(events.size(), 1) << c.name;
        ASSERT_EQ(meetings.size(), 1) << c.name;
        EXPECT_EQ((Span{events[0].startTime, events[0].endTime}), *c.after) << c.name;
        EXPECT_EQ((Span{meetings[0].startTime, meetings[0].endTime}), *c.after) << c.name;
    }
}

TEST(EventQueries, ReadingARangeTakesOpenRowsAndTouchingEnds)
{
    test::OpenDatabase store;
    const qint64 open =
        await(store.db->insertWindowEvent(QStringLiteral("Open"), QStringLiteral("t"), utc(9, 0)));
    const qint64 touching =
        await(store.db->insertWindowEvent(QStringLiteral("Touching"), std::nullopt, utc(9, 30)));
    await(store.db->closeWindowEvent(touching, utc(10, 0)));
    const qint64 later =
        await(store.db->insertWindowEvent(QStringLiteral("Later"), std::nullopt, utc(11, 0, 1)));
    await(store.db->closeWindowEvent(later, utc(11, 5)));
    const auto events = await(store.db->fetchWindowEventsInRange(utc(10, 0), utc(11, 0)));
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0],
              (WindowEvent{open, utc(9, 0), std::nullopt, QStringLiteral("Open"), QStringLiteral("t")}));
    EXPECT_EQ(events[1].appName, QStringLiteral("Touching"));
    EXPECT_FALSE(events[1].windowTitle); // stored as NULL, read as absent
}

TEST(EventQueries, ClosingOpenRowsLeavesClosedOnes)
{
    test::OpenDatabase store;
    const qint64 closed = await(store.db->insertWindowEvent(QStringLiteral("A"), std::nullopt, utc(9, 0)));
    await(store.db->closeWindowEvent(closed, utc(9, 10)));
    await(store.db->insertWindowEvent(QStringLiteral("B"), std::nullopt, utc(9, 10)));
    await(store.db->insertMeetingSession(MeetingKind::teams, QStringLiteral("Teams"),
                                         QStringLiteral("Standup"), utc(9, 0)));
    await(store.db->closeOpenWindowEvents(utc(9, 30)));
    await(store.db->closeOpenMeetingSessions(utc(9, 30)));
    await(store.db->closeWindowEvent(999, utc(9, 30))); // no such row: no failure
    const auto events = await(store.db->fetchWindowEventsInRange(utc(0, 0), utc(23, 0)));
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0].endTime, utc(9, 10));
    EXPECT_EQ(events[1].endTime, utc(9, 30));
    const auto meetings = await(store.db->fetchMeetingSessionsInRange(utc(0, 0), utc(23, 0)));
    ASSERT_EQ(meetings.size(), 1);
    EXPECT_EQ(meetings[0], (MeetingSession{meetings[0].id, utc(9, 0), utc(9, 30), MeetingKind::teams,
                                           QStringLiteral("Teams"), QStringLiteral("Standup")}));
}

TEST(EventQueries, UnknownMeetingKindRowsAreSkipped)
{
    test::OpenDatabase store;
    await(store.db->insertMeetingSession(MeetingKind::zoom, QStringLiteral("a"), std::nullopt, utc(9, 0)));
    await(store.db->insertMeetingSession(MeetingKind::googleMeet, QStringLiteral("c"), std::nullopt,
                                         utc(9, 2)));
    test::sqlExec(store.path, "INSERT INTO meeting_sessions_raw (start_time, meeting_kind, app_name) VALUES "
                              "(strftime('%s','2024-05-06 09:01:00'), 'Webex', 'b');");
    const auto meetings = await(store.db->fetchMeetingSessionsInRange(utc(0, 0), utc(23, 0)));
    ASSERT_EQ(meetings.size(), 2);
    EXPECT_EQ(meetings[0].meetingKind, MeetingKind::zoom);
    EXPECT_EQ(meetings[1].meetingKind, MeetingKind::googleMeet);
}
