// The transcript panel: which word is active for the playhead, geometry
// limits and what is stored, and the widgets' chips; the calendar and tour
// widgets driven by their buttons.
#include "core/Preferences.h"
#include "timeline/panels/CalendarModel.h"
#include "timeline/panels/CalendarOverlayView.h"
#include "timeline/panels/TimelineTourModel.h"
#include "timeline/panels/TimelineTourView.h"
#include "timeline/panels/TranscriptPanelModel.h"
#include "timeline/panels/TranscriptPanelView.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace quelton;

namespace {

const QDateTime T0(QDate(2026, 12, 18), QTime(10, 0, 0));

TranscriptWord word(qint64 id, double start, double end, const QString &text)
{
    TranscriptWord w;
    w.transcript.id = id;
    w.transcript.text = text;
    w.startTime = T0.addMSecs(qint64(start * 1000));
    w.endTime = T0.addMSecs(qint64(end * 1000));
    return w;
}

QList<TranscriptLine> lines()
{
    TranscriptLine first{QStringLiteral("Speaker 1"), T0.addSecs(10), {}};
    first.words = {word(1, 10.0, 10.3, QStringLiteral("Hi")),
                   word(2, 10.5, 14.0, QStringLiteral("the budget is fine"))};
    TranscriptLine second{QStringLiteral("Speaker 2"), T0.addSecs(20), {}};
    second.words = {word(3, 20.0, 25.0, QStringLiteral("Budget report next")),
                    word(4, 30.0, 31.0, QStringLiteral("Bye"))};
    return {first, second};
}

std::optional<qint64> activeAt(double seconds, const QString &query = {})
{
    const auto w = TranscriptPanelModel::activeWord(lines(), T0.addMSecs(qint64(seconds * 1000)), query);
    return w ? w->transcript.id : std::nullopt;
}

} // namespace

TEST(TranscriptPanel, ActiveWordRules)
{
    struct Case
    {
        double at;
        QString query;
        std::optional<qint64> expected;
    } cases[] = {
        {10.6, {}, 1},                                // the short word stays eligible for 2 s
        {13.0, {}, 2},                                // being spoken
        {8.5, {}, 1},                                 // starts within 2 s
        {7.5, {}, std::nullopt},                      // nothing near
        {100, {}, 4},                                 // the last one begun
        {11.0, QStringLiteral("  BUDGET report"), 3}, // the next match, however far
        {21.0, QStringLiteral("budget"), 3},          // ...that starts at or after t: none; rules 2–4
        {26.0, QStringLiteral("budget"), 3},
    };
    for (const Case &c : cases)
        EXPECT_EQ(activeAt(c.at, c.query), c.expected) << c.at << " " << c.query.toStdString();
    EXPECT_FALSE(TranscriptPanelModel::activeWord({}, T0, {}));

    TranscriptPanelModel model;
    model.setLines(lines());
    model.setLatencyShift(2.0);
    model.setCurrentTime(T0.addSecs(11)); // the word spoken 2 s later
    EXPECT_EQ(model.activeWordID(), 2);
}

TEST(TranscriptPanel, GeometryLimitsAndPreferences)
{
    TranscriptPanelModel model;
    model.resizeTo(QSizeF(100, 50));
    EXPECT_EQ(model.size(), QSizeF(250, 200));
    model.moveTo(QPointF(-2000, 5000));
    model.keepInside(QSizeF(1920, 1080));
    EXPECT_EQ(model.offset(), QPointF(60 - 250, 1040));
    model.saveGeometry();
    EXPECT_EQ(Preferences::instance().value(QStringLiteral("Quelt.TranscriptWidth")).toDouble(), 250);

    Preferences::instance().setValue(QStringLiteral("Quelt.TranscriptWidth"), 90.0);
    Preferences::instance().setValue(QStringLiteral("Quelt.TranscriptHeight"), 500.0);
    model.restoreGeometry();
    EXPECT_EQ(model.size(), QSizeF(380, 400)); // the pair is ignored
    EXPECT_EQ(model.offset(), QPointF(60 - 250, 1040));
}

TEST(TranscriptPanel, ChipsMarkTheActiveWordAndAskToSeek)
{
    TranscriptPanelModel model;
    model.setTitle(QStringLiteral("Mic"));
    model.setPlaceholder(QStringLiteral("Transcription pending..."));
    TranscriptPanelView view(&model);
    view.show();
    EXPECT_TRUE(view.findChild<QWidget *>(QStringLiteral("transcriptPlaceholder")));
    model.setLines(lines());
    model.setCurrentTime(T0.addSecs(13));
    ASSERT_NE(view.wordChip(2), nullptr);
    EXPECT_TRUE(view.wordChip(2)->styleSheet().contains(QStringLiteral("bold")));
    EXPECT_FALSE(view.wordChip(1)->styleSheet().contains(QStringLiteral("bold")));
    QSignalSpy taps(&view, &TranscriptPanelView::wordTapped);
    QTest::mouseClick(view.wordChip(3), Qt::LeftButton);
    ASSERT_EQ(taps.size(), 1);
    EXPECT_EQ(taps.first().first().toDateTime(), T0.addSecs(20));
}

TEST(PanelWidgets, CalendarDayPickAndTourButtons)
{
    CalendarModel calendar(T0, {QDate(2026, 12, 3).startOfDay()}, T0.addDays(-30));
    calendar.setNow(T0);
    CalendarOverlayView overlay(&calendar);
    overlay.resize(800, 600);
    overlay.show();
    QSignalSpy picked(&calendar, &CalendarModel::daySelected);
    QSignalSpy dismissed(&overlay, &CalendarOverlayView::dismissed);
    auto *future = overlay.findChild<QPushButton *>(QStringLiteral("day25"));
    ASSERT_NE(future, nullptr);
    EXPECT_FALSE(future->isEnabled());
    overlay.findChild<QPushButton *>(QStringLiteral("day3"))->click();
    EXPECT_EQ(picked.size(), 1);
    EXPECT_EQ(dismissed.size(), 1);
    QTest::keyClick(&overlay, Qt::Key_Escape);
    EXPECT_EQ(dismissed.size(), 2);

    TimelineTourModel tour;
    TimelineTourView tourView(&tour);
    tourView.resize(1200, 800);
    tourView.show();
    QSignalSpy finished(&tour, &TimelineTourModel::finished);
    auto *back = tourView.findChild<QPushButton *>(QStringLiteral("tourBack"));
    auto *next = tourView.findChild<QPushButton *>(QStringLiteral("tourNext"));
    EXPECT_FALSE(back->isVisible());
    next->click();
    EXPECT_TRUE(back->isVisible());
    tourView.findChild<QPushButton *>(QStringLiteral("tourSkip"))->click();
    EXPECT_EQ(finished.size(), 1);
}
