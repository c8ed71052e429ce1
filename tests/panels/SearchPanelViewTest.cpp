// The search panel's widgets offscreen: rows for the filtered hits, a row's
// click, the Ask AI answer as plain text with the app's own citation links.
#include "timeline/panels/SearchPanelView.h"
#include "timeline/panels/AskAIAnswerView.h"
#include "timeline/panels/SearchPanelModel.h"
#include "timeline/panels/SearchResultRowView.h"

#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace quelton;

namespace {

SearchResult hit(qint64 id, SegmentSourceType source, const QString &text)
{
    SearchResult result;
    result.id = id;
    result.sourceType = source;
    result.text = text;
    result.absoluteTime = QDateTime::currentDateTime();
    return result;
}

ThumbnailLoader noPicture()
{
    return [](SearchResult) -> QCoro::Task<ThumbnailState> {
        co_return ThumbnailState::unavailable(QStringLiteral("Only audio"));
    };
}

int anchorCount(const QTextBrowser *browser)
{
    return int(browser->toHtml().count(QStringLiteral("quelton-askai://citation/")));
}

} // namespace

TEST(SearchPanelView, RowsFollowTheFilterAndAClickOpensItsHit)
{
    SearchPanelModel model;
    SearchPanelView view(&model, noPicture());
    view.show();
    model.setSearchText(QStringLiteral("budget"));
    SearchPanelModel::Inputs inputs;
    inputs.results = {hit(1, SegmentSourceType::Audio, QStringLiteral("the budget review")),
                      hit(2, SegmentSourceType::Ocr, QStringLiteral("Budget sheet"))};
    model.setInputs(inputs);
    EXPECT_EQ(view.findChildren<SearchResultRowView *>().size(), 2);
    model.setSourceFilter(SearchPanelModel::SourceFilter::video);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const auto rows = view.findChildren<SearchResultRowView *>();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first()->result().id, 2);

    QSignalSpy opened(&view, &SearchPanelView::resultClicked);
    QTest::mouseClick(rows.first(), Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().first().value<SearchResult>().id, 2);
}

TEST(AskAIAnswerView, PlainTextWithTheAppsOwnCitationLinks)
{
    AskAIAnswerView view(noPicture());
    view.resize(600, 400);
    view.show();
    const QList<SearchResult> citations = {hit(1, SegmentSourceType::Audio, QStringLiteral("a")),
                                           hit(2, SegmentSourceType::Audio, QStringLiteral("b")),
                                           hit(3, SegmentSourceType::Ocr, QStringLiteral("c"))};
    view.setAnswer(QStringLiteral("See [2] and [3], not [7]. <b>bold</b> <a href=\"https://x\">x</a>"), false,
                   citations);
    EXPECT_EQ(anchorCount(view.answerText()), 2);
    // The model's markup is text, never markup.
    EXPECT_TRUE(view.answerText()->toPlainText().contains(QStringLiteral("<b>bold</b>")));
    EXPECT_FALSE(view.answerText()->toHtml().contains(QStringLiteral("href=\"https://x\"")));
    EXPECT_NE(view.citationRow(3), nullptr);
    EXPECT_TRUE(view.openCitationLink(QStringLiteral("quelton-askai://citation/3")));
    EXPECT_TRUE(view.openCitationLink(QStringLiteral("quelton-askai://citation/9"))); // handled, no row
    EXPECT_FALSE(view.openCitationLink(QStringLiteral("https://example.org/")));

    // While it is generated there are no links yet.
    view.setAnswer(QStringLiteral("See [2]"), true, citations);
    EXPECT_EQ(anchorCount(view.answerText()), 0);
    view.setAnswer(QString(), true, {});
    EXPECT_EQ(view.answerText()->toPlainText(), QStringLiteral("Thinking…"));
}
