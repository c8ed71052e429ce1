#include "PanelPictures.h"

#include "timeline/panels/AskAIAnswerView.h"
#include "timeline/panels/CalendarModel.h"
#include "timeline/panels/CalendarOverlayView.h"
#include "timeline/panels/SearchPanelModel.h"
#include "timeline/panels/SearchPanelView.h"
#include "timeline/panels/TimelineTourModel.h"
#include "timeline/panels/TimelineTourView.h"
#include "timeline/panels/TranscriptPanelModel.h"
#include "timeline/panels/TranscriptPanelView.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPainter>
#include <QTimer>

#include <cstdio>

namespace quelton::screenshots {

namespace {

void settle(int ms = 300)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void save(QWidget &widget, const QString &path)
{
    const bool ok = widget.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
}

// A dark stand-in for the timeline behind a panel.
class Backdrop : public QWidget
{
protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(24, 26, 30));
        painter.fillRect(QRect(40, 40, width() - 80, height() - 200), QColor(40, 44, 52));
        painter.fillRect(QRect(40, height() - 120, width() - 80, 50), QColor(30, 32, 36));
        for (int x = 60; x < width() - 120; x += 140)
            painter.fillRect(QRect(x, height() - 112, 110, 34), QColor(48, 190, 90));
    }
};

SearchResult sample(qint64 id, int minutesAgo, SegmentSourceType source, MatchType match, double score,
                    const QString &text)
{
    SearchResult result;
    result.id = id;
    result.recordingID = QStringLiteral("sample-%1").arg(id);
    result.absoluteTime = QDateTime::currentDateTime().addSecs(-60 * minutesAgo);
    result.sourceType = source;
    result.matchType = match;
    result.score = score;
    result.text = text;
    return result;
}

QList<SearchResult> sampleResults()
{
    return {sample(1, 12, SegmentSourceType::Audio, MatchType::Exact, 1.0,
                   QStringLiteral("so the budget for the next quarter stays where it is, we only move the "
                                  "design work")),
            sample(2, 47, SegmentSourceType::Ocr, MatchType::Exact, 1.0,
                   QStringLiteral("Q3 budget review — draft 2 — shared with finance")),
            sample(3, 180, SegmentSourceType::Audio, MatchType::Semantic, 0.8765,
                   QStringLiteral("we agreed to keep spending flat until the launch"))};
}

ThumbnailLoader onlyAudio()
{
    return [](SearchResult result) -> QCoro::Task<ThumbnailState> {
        if (result.sourceType == SegmentSourceType::Ocr) {
            QImage picture(160, 90, QImage::Format_RGB32);
            picture.fill(QColor(60, 70, 90));
            QPainter painter(&picture);
            painter.fillRect(10, 10, 140, 12, QColor(220, 220, 230));
            painter.fillRect(10, 30, 100, 8, QColor(160, 170, 190));
            painter.fillRect(10, 44, 120, 8, QColor(160, 170, 190));
            co_return ThumbnailState::video(picture);
        }
        co_return ThumbnailState::unavailable(QStringLiteral("Only audio"));
    };
}

void searchPanel(const QString &folder)
{
    SearchPanelModel model;
    SearchPanelView view(&model, onlyAudio());
    view.setSearchText(QStringLiteral("budget"));
    model.submit();
    SearchPanelModel::Inputs inputs;
    inputs.results = sampleResults();
    inputs.hasLoadedChatModel = true;
    model.setInputs(inputs);
    view.show();
    settle();
    save(view, folder + QStringLiteral("/search-panel.png"));

    SearchPanelModel askModel;
    SearchPanelView ask(&askModel, onlyAudio());
    ask.setSearchText(QStringLiteral("What did we decide about the budget?"));
    SearchPanelModel::Inputs answer;
    answer.mode = SearchMode::askAI;
    answer.hasLoadedChatModel = true;
    answer.askAICitations = sampleResults();
    answer.askAIAnswer =
        QStringLiteral("The budget for the next quarter stays where it is [1]; the review draft was "
                       "shared with finance [2], and spending stays flat until the launch [3].");
    askModel.setInputs(answer);
    ask.show();
    settle();
    save(ask, folder + QStringLiteral("/ask-ai-answer.png"));
}

void calendar(const QString &folder)
{
    const QDateTime now = QDateTime::currentDateTime();
    QSet<QDateTime> days;
    for (int back : {0, 1, 2, 5, 6, 8, 9, 12})
        days.insert(now.date().addDays(-back).startOfDay());
    CalendarModel model(now, days, now.addDays(-40));
    Backdrop backdrop;
    backdrop.resize(700, 560);
    CalendarOverlayView view(&model, &backdrop);
    view.setGeometry(backdrop.rect());
    backdrop.show();
    settle();
    save(backdrop, folder + QStringLiteral("/calendar.png"));
}

void tour(const QString &folder)
{
    Backdrop backdrop;
    backdrop.resize(1280, 760);
    TimelineTourModel model;
    model.setFrames({{TourAnchorID::scrubber, QRectF(40, 640, 1200, 50)},
                     {TourAnchorID::video, QRectF(40, 40, 1200, 560)},
                     {TourAnchorID::audioTrack, QRectF(980, 700, 120, 30)},
                     {TourAnchorID::navigation, QRectF(1120, 700, 60, 30)},
                     {TourAnchorID::search, QRectF(1190, 700, 40, 30)},
                     {TourAnchorID::transcript, QRectF(920, 700, 50, 30)}});
    TimelineTourView view(&model, &backdrop);
    view.setGeometry(backdrop.rect());
    backdrop.show();
    for (int step = 0; step < TimelineTourModel::steps().size(); ++step) {
        settle(700);
        save(backdrop, folder + QStringLiteral("/tour-%1.png").arg(step + 1));
        model.advance();
    }
}

void transcript(const QString &folder)
{
    const QDateTime start = QDateTime::currentDateTime().addSecs(-600);
    auto word = [&](qint64 id, double at, const QString &text) {
        TranscriptWord w;
        w.transcript.id = id;
        w.transcript.text = text;
        w.startTime = start.addMSecs(qint64(at * 1000));
        w.endTime = w.startTime.addSecs(3);
        return w;
    };
    TranscriptLine first{QStringLiteral("Speaker 1"), start, {}};
    first.words = {word(1, 0, QStringLiteral("So where are we with the budget?")),
                   word(2, 3, QStringLiteral("I saw the draft this morning."))};
    TranscriptLine second{QStringLiteral("Speaker 2"), start.addSecs(7), {}};
    second.words = {word(3, 7, QStringLiteral("It stays where it is for next quarter.")),
                    word(4, 10, QStringLiteral("We only move the design work.")),
                    word(5, 13, QStringLiteral("Finance has the review."))};
    TranscriptPanelModel model;
    model.setTitle(QStringLiteral("Mic + System"));
    model.setLines({first, second});
    model.setCurrentTime(start.addSecs(11));
    Backdrop backdrop;
    backdrop.resize(500, 480);
    TranscriptPanelView view(&model, &backdrop);
    model.moveTo(QPointF(40, 40));
    backdrop.show();
    settle();
    save(backdrop, folder + QStringLiteral("/transcript-panel.png"));
}

} // namespace

void takePanelPictures(const QString &folder)
{
    searchPanel(folder);
    calendar(folder);
    tour(folder);
    transcript(folder);
}

} // namespace quelton::screenshots
