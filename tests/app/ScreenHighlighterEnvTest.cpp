#include "app/ScreenHighlighter.h"
#include "core/Clock.h"
#include "platform/x11/RandrDisplays.h"
#include "support/TestSupport.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

using namespace quelton;

namespace {

QColor pixelAt(const QPoint &point)
{
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0, point.x(), point.y(), 1, 1).toImage();
    return image.pixelColor(0, 0);
}

bool isRed(const QColor &c)
{
    return c.red() > 200 && c.green() < 100 && c.blue() < 100;
}

} // namespace

TEST(ScreenHighlighter, FramesTheChosenDisplayThenFadesAway)
{
    const x11::XcbConnection connection;
    const auto outputs = x11::RandrDisplays::list(connection);
    ASSERT_FALSE(outputs.isEmpty());
    const x11::RandrOutput display = outputs.first();

    ManualClock clock;
    Clock::setCurrent(&clock);
    ScreenHighlighter highlighter;
    highlighter.highlight(QString::number(display.id));
    QWidget *frame = highlighter.highlightWindow();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->geometry(), display.geometry);

    // A 10 px red ring along the display's edges; the inside is not part of it.
    const QRect g = display.geometry;
    ASSERT_TRUE(test::waitUntil([&] { return isRed(pixelAt(g.topLeft() + QPoint(2, g.height() / 2))); }));
    EXPECT_TRUE(isRed(pixelAt(QPoint(g.right() - 2, g.top() + 2))));
    EXPECT_TRUE(isRed(pixelAt(QPoint(g.left() + 9, g.bottom() - 9))));
    EXPECT_FALSE(isRed(pixelAt(QPoint(g.left() + 12, g.top() + g.height() / 2))));
    EXPECT_FALSE(isRed(pixelAt(g.center())));

    // Unknown ids change nothing.
    for (const char *bad : {"", "abc", "4294967296", "12345"})
        highlighter.highlight(QString::fromLatin1(bad));
    EXPECT_EQ(highlighter.highlightWindow(), frame);

    // Again: the old frame goes at once, the new one gets its own 5 s.
    highlighter.highlight(QString::number(display.id));
    QWidget *second = highlighter.highlightWindow();
    EXPECT_NE(second, nullptr);
    clock.advance(std::chrono::milliseconds(4900));
    QCoreApplication::processEvents();
    EXPECT_EQ(highlighter.highlightWindow(), second);
    clock.advance(std::chrono::milliseconds(200));
    ASSERT_TRUE(test::waitUntil([&] { return highlighter.highlightWindow() == nullptr; }, std::chrono::seconds(4)));
    Clock::setCurrent(nullptr);
}
