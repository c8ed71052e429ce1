// Screen capture against a private Xvfb: what is drawn shows in the frames,
// an unchanged screen gives idle frames, the cursor is drawn in, frames are
// scaled to the maximum resolution, and a lost display is reported.
#include "PrivateSession.h"
#include "platform/desktop/PermissionProbes.h"
#include "recording/ScreenCaptureService.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

#include <xcb/xcb.h>

#include <mutex>

using namespace quelton;
using namespace std::chrono_literals;

namespace {

// A solid, undecorated window drawn by the test itself.
class ColourWindow
{
public:
    ColourWindow(QRect area, uint32_t rgb) : m_area(area)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const uint32_t values[] = {rgb, 1};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, int16_t(area.x()),
                          int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(m_connection, m_window);
        xcb_aux_sync();
    }
    ~ColourWindow() { xcb_disconnect(m_connection); }

    void setColour(uint32_t rgb)
    {
        xcb_change_window_attributes(m_connection, m_window, XCB_CW_BACK_PIXEL, &rgb);
        xcb_clear_area(m_connection, 0, m_window, 0, 0, 0, 0);
        xcb_aux_sync();
    }
    void warpPointer(QPoint to)
    {
        xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        xcb_warp_pointer(m_connection, XCB_NONE, screen->root, 0, 0, 0, 0, int16_t(to.x()), int16_t(to.y()));
        xcb_aux_sync();
    }

private:
    void xcb_aux_sync()
    {
        free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    QRect m_area;
    xcb_connection_t *m_connection;
    xcb_window_t m_window;
};

struct Frame
{
    std::optional<ScreenFrameStatus> status;
    QImage image; // a copy, empty for idle frames
};

class FrameCollector : public ScreenCaptureDelegate
{
public:
    void handleScreenSampleBuffer(const ScreenSampleBuffer &buffer, CaptureOutputType type) override
    {
        EXPECT_EQ(type, CaptureOutputType::screen);
        std::lock_guard lock(mutex);
        frames.push_back({buffer.status, buffer.image ? buffer.image->wrapped().copy() : QImage()});
    }
    void handleCaptureError(const CaptureError &error, const QString &displayID) override
    {
        errorsOnGuiThread += QThread::currentThread() == QCoreApplication::instance()->thread() ? 1 : 0;
        errors.push_back(error.kind());
        errorDisplay = displayID;
    }
    size_t count()
    {
        std::lock_guard lock(mutex);
        return frames.size();
    }
    std::vector<Frame> since(size_t index)
    {
        std::lock_guard lock(mutex);
        return std::vector<Frame>(frames.begin() + std::min(index, frames.size()), frames.end());
    }
    // Waits for a frame with a picture whose pixel at `at` has colour `rgb`.
    bool waitForPixel(QPoint at, QRgb rgb, size_t from = 0)
    {
        return test::waitUntil(
            [&] {
                for (const Frame &frame : since(from)) {
                    if (!frame.image.isNull() && (frame.image.pixel(at) & 0xffffff) == (rgb & 0xffffff))
                        return true;
                }
                return false;
            },
            5s);
    }

    std::mutex mutex;
    std::vector<Frame> frames;
    std::vector<CaptureError::Kind> errors;
    int errorsOnGuiThread = 0;
    QString errorDisplay;
};

class ScreenCaptureTest : public ::testing::Test
{
protected:
    ScreenCaptureTest() : x(false) {}

    DisplayInfo display()
    {
        const auto displays = desktop::PermissionProbes::availableDisplays();
        EXPECT_EQ(displays.size(), 1);
        return displays.value(0);
    }
    RecordingSettings settings(int frameRate, int maxWidth = 1920, int maxHeight = 1080)
    {
        RecordingSettings s;
        s.frameRate = frameRate;
        s.maxResolutionWidth = maxWidth;
        s.maxResolutionHeight = maxHeight;
        return s;
    }

    test::PrivateXServer x;
};

TEST_F(ScreenCaptureTest, FramesShowWhatWasDrawnAndAnUnchangedScreenIsIdle)
{
    ColourWindow window(QRect(100, 100, 200, 150), 0xff0000);
    const DisplayInfo info = display();
    EXPECT_EQ(info.name, QStringLiteral("Display ") + info.id);
    EXPECT_EQ(info.width, 1280);
    FrameCollector frames;
    ScreenCaptureService service(info, settings(20));
    service.setDelegate(&frames);
    service.startCapture();
    EXPECT_EQ(service.captureSize(), QSize(1280, 720));
    ASSERT_TRUE(frames.waitForPixel(QPoint(200, 175), qRgb(255, 0, 0)));

    // Nothing drawn and the cursor still: only idle frames, without pictures. The
    // window's own drawing settles first (three idle frames in a row), then the next
    // frames are watched.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto all = frames.since(0);
            return all.size() >= 3 && std::all_of(all.end() - 3, all.end(), [](const Frame &f) {
                       return f.status == ScreenFrameStatus::idle;
                   });
        },
        5s));
    const size_t quietFrom = frames.count();
    ASSERT_TRUE(test::waitUntil([&] { return frames.count() >= quietFrom + 5; }, 5s));
    const auto quiet = frames.since(quietFrom);
    ASSERT_GE(quiet.size(), 5u);
    for (const Frame &frame : quiet) {
        EXPECT_EQ(frame.status, ScreenFrameStatus::idle);
        EXPECT_TRUE(frame.image.isNull());
    }

    const size_t before = frames.count();
    window.setColour(0x0000ff);
    EXPECT_TRUE(frames.waitForPixel(QPoint(200, 175), qRgb(0, 0, 255), before));
    service.stopCapture();
    service.setDelegate(nullptr);
    EXPECT_EQ(service.lateFrames(), 0);
}

TEST_F(ScreenCaptureTest, FramesAreScaledToTheMaximumResolution)
{
    ColourWindow window(QRect(0, 0, 640, 360), 0x00ff00);
    FrameCollector frames;
    ScreenCaptureService service(display(), settings(10, 640, 640));
    service.setDelegate(&frames);
    service.startCapture();
    EXPECT_EQ(service.captureSize(), QSize(640, 360));
    ASSERT_TRUE(frames.waitForPixel(QPoint(150, 80), qRgb(0, 255, 0)));
    service.stopCapture();
    for (const Frame &frame : frames.since(0)) {
        if (!frame.image.isNull()) {
            EXPECT_EQ(frame.image.size(), QSize(640, 360));
        }
    }
    service.setDelegate(nullptr);
}

TEST_F(ScreenCaptureTest, TheCursorIsDrawnInAndItsMovesAreNotIdle)
{
    ColourWindow window(QRect(0, 0, 1280, 720), 0x000000);
    FrameCollector frames;
    ScreenCaptureService service(display(), settings(20));
    service.setDelegate(&frames);
    // Something other than black near the hotspot in a frame since `from`: the cursor.
    auto cursorShownAt = [&](QPoint hotspot, size_t from) {
        for (const Frame &frame : frames.since(from)) {
            if (frame.image.isNull())
                continue;
            for (int dy = -12; dy <= 12; ++dy)
                for (int dx = -12; dx <= 12; ++dx)
                    if ((frame.image.pixel(hotspot.x() + dx, hotspot.y() + dy) & 0xffffff) != 0)
                        return true;
        }
        return false;
    };
    window.warpPointer(QPoint(600, 400));
    service.startCapture();
    ASSERT_TRUE(test::waitUntil([&] { return cursorShownAt(QPoint(600, 400), 0); }, 5s));
    const size_t before = frames.count();
    window.warpPointer(QPoint(900, 500));
    ASSERT_TRUE(test::waitUntil([&] { return cursorShownAt(QPoint(900, 500), before); }, 5s));
    service.stopCapture();
    service.setDelegate(nullptr);
}

TEST_F(ScreenCaptureTest, StartFailsClearly)
{
    DisplayInfo missing = display();
    missing.id = QStringLiteral("4242");
    ScreenCaptureService unknown(missing, settings(1));
    try {
        unknown.startCapture();
        FAIL() << "captured a display that does not exist";
    } catch (const CaptureError &error) {
        EXPECT_EQ(error.kind(), CaptureError::Kind::displayNotFound)
            << error.localizedDescription().toStdString();
    }

    ScreenCaptureService wayland(display(), settings(1));
    qputenv("XDG_SESSION_TYPE", "wayland");
    const auto probe = desktop::PermissionProbes::screenCapture();
    EXPECT_TRUE(desktop::PermissionProbes::availableDisplays().isEmpty());
    EXPECT_THROW(wayland.startCapture(), CaptureError);
    qputenv("XDG_SESSION_TYPE", "x11");
    EXPECT_FALSE(probe.granted);
    EXPECT_TRUE(probe.reason.contains(QStringLiteral("Wayland")));
    EXPECT_TRUE(desktop::PermissionProbes::screenCapture().granted);

    ScreenCaptureService neverStarted(display(), settings(1));
    EXPECT_NO_THROW(neverStarted.stopCapture());
}

TEST_F(ScreenCaptureTest, ALostDisplayIsReportedOnceOnTheGuiThread)
{
    FrameCollector frames;
    const DisplayInfo info = display();
    ScreenCaptureService service(info, settings(20));
    service.setDelegate(&frames);
    service.startCapture();
    ASSERT_TRUE(test::waitUntil([&] { return frames.count() > 0; }, 5s));
    x.kill();
    ASSERT_TRUE(test::waitUntil([&] { return !frames.errors.empty(); }, 5s));
    // Once stopped the capture reports nothing more; reports already on their way to
    // this thread are delivered before counting.
    service.stopCapture();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(frames.errors.size(), 1u);
    EXPECT_EQ(frames.errors.front(), CaptureError::Kind::displayLost);
    EXPECT_EQ(frames.errorsOnGuiThread, 1);
    EXPECT_EQ(frames.errorDisplay, info.id);
    service.stopCapture();
    service.setDelegate(nullptr);
}

} // namespace
