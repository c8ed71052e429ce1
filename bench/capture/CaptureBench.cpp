// CPU seconds to capture 300 frames of the 1920x1080 screen at 30 fps (grab,
// cursor, handed over as BGRA), next to `ffmpeg -f x11grab` doing the same in
// its native pixel format, and to the floor: copying 300 frames in memory.
// The screen is redrawn every frame (a window changing colour) so neither side
// can skip work. Run inside scripts/test-env:
//   scripts/test-env build/bench/capture/bench_capture
#include "platform/desktop/PermissionProbes.h"
#include "recording/ScreenCaptureService.h"

#include <QApplication>
#include <QProcess>

#include <xcb/xcb.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

using namespace quelton;

namespace {

constexpr int Frames = 300;

double cpuSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Redraws a large window in a new colour 30 times a second.
class Animator
{
public:
    Animator()
    {
        m_thread = std::thread([this] {
            xcb_connection_t *c = xcb_connect(nullptr, nullptr);
            xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            const xcb_window_t window = xcb_generate_id(c);
            const uint32_t values[] = {0, 1};
            xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1920, 1080, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                              XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            xcb_map_window(c, window);
            uint32_t colour = 0;
            while (!m_stop) {
                colour = (colour + 0x050307) & 0xffffff;
                xcb_change_window_attributes(c, window, XCB_CW_BACK_PIXEL, &colour);
                xcb_clear_area(c, 0, window, 0, 0, 0, 0);
                xcb_flush(c);
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
            xcb_disconnect(c);
        });
    }
    ~Animator()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class Counter : public ScreenCaptureDelegate
{
public:
    void handleScreenSampleBuffer(const ScreenSampleBuffer &buffer, CaptureOutputType) override
    {
        ++frames;
        if (buffer.hasImage())
            ++pictures;
    }
    void handleCaptureError(const CaptureError &, const QString &) override {}
    std::atomic<int> frames{0};
    std::atomic<int> pictures{0};
};

double ours(int &pictures)
{
    const auto displays = desktop::PermissionProbes::availableDisplays();
    if (displays.isEmpty())
        return -1;
    RecordingSettings settings;
    settings.frameRate = 30;
    Counter counter;
    ScreenCaptureService service(displays.front(), settings);
    service.setDelegate(&counter);
    const double before = cpuSeconds(RUSAGE_SELF);
    service.startCapture();
    while (counter.frames < Frames)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    service.stopCapture();
    service.setDelegate(nullptr);
    pictures = counter.pictures;
    return cpuSeconds(RUSAGE_SELF) - before;
}

double ffmpeg()
{
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"),
                   QStringLiteral("x11grab"), QStringLiteral("-video_size"), QStringLiteral("1920x1080"),
                   QStringLiteral("-framerate"), QStringLiteral("30"), QStringLiteral("-i"),
                   qEnvironmentVariable("DISPLAY"), QStringLiteral("-frames:v"), QString::number(Frames),
                   QStringLiteral("-c:v"), QStringLiteral("rawvideo"), QStringLiteral("-f"),
                   QStringLiteral("rawvideo"), QStringLiteral("-y"), QStringLiteral("/dev/null")});
    process.waitForFinished(120000);
    return cpuSeconds(RUSAGE_CHILDREN) - before;
}

double floorCopy()
{
    const size_t bytes = size_t(1920) * 1080 * 4;
    std::vector<uint8_t> source(bytes, 1), target(bytes);
    const double before = cpuSeconds(RUSAGE_SELF);
    for (int i = 0; i < Frames; ++i) {
        source[size_t(i)] = uint8_t(i);
        std::memcpy(target.data(), source.data(), bytes);
    }
    volatile uint8_t sink = target[size_t(Frames / 2)];
    (void)sink;
    return cpuSeconds(RUSAGE_SELF) - before;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Animator animator;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    int pictures = 0;
    const double oursSeconds = ours(pictures);
    const double ffmpegSeconds = ffmpeg();
    const double floorSeconds = floorCopy();
    if (oursSeconds < 0) {
        std::fprintf(stderr, "no display to capture (run inside scripts/test-env)\n");
        return 1;
    }
    std::printf("| capture of %d frames, 1920x1080 @ 30 fps | CPU s |\n|---|---|\n", Frames);
    std::printf("| ours (MIT-SHM grab + cursor, BGRA handed over; %d with pictures) | %.3f |\n", pictures,
                oursSeconds);
    std::printf("| ffmpeg -f x11grab (rawvideo, native format) | %.3f |\n", ffmpegSeconds);
    std::printf("| floor: memcpy of %d frames | %.3f |\n\n", Frames, floorSeconds);
    std::printf("| ratio | value | goal |\n|---|---|---|\n");
    std::printf("| ours / ffmpeg | %.2f | <= 1.0 |\n", oursSeconds / ffmpegSeconds);
    std::printf("| ours / floor | %.2f | <= 3 |\n", floorSeconds > 0 ? oursSeconds / floorSeconds : 0.0);
    return 0;
}
