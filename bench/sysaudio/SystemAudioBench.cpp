// Wakeups and CPU of the system-audio capture in its steady state: the
// capture thread ("quelt.sysaudio") and the GUI thread that receives its
// buffers, in a quiet room (nothing plays) and while another application
// plays a tone. Wakeups are voluntary context switches (each one is the
// thread going to sleep); CPU is user + system time from /proc, both counted
// per thread over the measured window after a settling time. Run inside
// scripts/test-env:
//   scripts/test-env build/bench/sysaudio/bench-sysaudio [--seconds 20] [--runs 3]
#include "BenchSupport.h"
#include "recording/SystemAudioCaptureService.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

using namespace quelton;

namespace {

struct ThreadUsage
{
    long wakeups = 0;
    double cpuSeconds = 0;
};

// Per-thread counters of this process, by thread name.
std::map<QString, ThreadUsage> threadUsage()
{
    std::map<QString, ThreadUsage> usage;
    const long ticks = sysconf(_SC_CLK_TCK);
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString base = tasks.filePath(tid);
        auto read = [&](const char *name) {
            QFile file(base + QLatin1Char('/') + QLatin1String(name));
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        const QString name =
            tid == QString::number(getpid()) ? QStringLiteral("main (GUI)") : read("comm").trimmed();
        ThreadUsage &entry = usage[name];
        for (const QString &line : read("status").split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("voluntary_ctxt_switches:")))
                entry.wakeups += line.section(QLatin1Char(':'), 1).trimmed().toLong();
        }
        // utime and stime are fields 14 and 15; the name before them may hold spaces.
        const QString stat = read("stat");
        const QStringList fields = stat.mid(stat.lastIndexOf(QLatin1Char(')')) + 2).split(QLatin1Char(' '));
        if (fields.size() > 12)
            entry.cpuSeconds += double(fields[11].toLong() + fields[12].toLong()) / double(ticks);
    }
    return usage;
}

class Sink : public SystemAudioCaptureDelegate
{
public:
    void handleSystemAudioSampleBuffer(const AudioSampleBuffer &buffer) override
    {
        frames += buffer.frameCount;
    }
    void handleSystemAudioError(const CaptureError &) override { ++errors; }
    int64_t frames = 0;
    int errors = 0;
};

// A WAV file of a sine tone, 48 kHz stereo 16-bit.
QString writeTone(const QString &folder, double seconds)
{
    const int rate = 48000;
    const int frames = int(seconds * rate);
    QByteArray data;
    data.reserve(frames * 4);
    for (int i = 0; i < frames; ++i) {
        const auto sample = int16_t(8000 * std::sin(2 * M_PI * 440 * i / double(rate)));
        for (int channel = 0; channel < 2; ++channel)
            data.append(reinterpret_cast<const char *>(&sample), 2);
    }
    auto u32 = [](uint32_t v) { return QByteArray(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [](uint16_t v) { return QByteArray(reinterpret_cast<const char *>(&v), 2); };
    QByteArray wav = "RIFF" + u32(uint32_t(36 + data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(2) +
                     u32(rate) + u32(rate * 4) + u16(4) + u16(16) + "data" + u32(uint32_t(data.size())) +
                     data;
    const QString path = folder + QStringLiteral("/tone.wav");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
        return {};
    return path;
}

void runEventsFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
}

struct Figures
{
    double captureWakeups = 0, captureCpu = 0, mainWakeups = 0, mainCpu = 0, framesPerSecond = 0;
};

Figures measure(double seconds, const QString &tone)
{
    Sink sink;
    SystemAudioCaptureService service;
    service.setDelegate(&sink);
    service.startCapture();
    QProcess player;
    if (!tone.isEmpty())
        player.start(QStringLiteral("paplay"), {QStringLiteral("--device=sysout"), tone});
    runEventsFor(3000); // settle: start-up, the outputs' first blocks
    const auto before = threadUsage();
    const int64_t framesBefore = sink.frames;
    QElapsedTimer wall;
    wall.start();
    // The GUI thread sleeps on its event loop like the app's does, not in a poll.
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const auto after = threadUsage();
    Figures figures;
    auto delta = [&](const QString &name, double &wakeups, double &cpu) {
        const ThreadUsage a = after.count(name) ? after.at(name) : ThreadUsage{};
        const ThreadUsage b = before.count(name) ? before.at(name) : ThreadUsage{};
        wakeups = double(a.wakeups - b.wakeups) / elapsed;
        cpu = 100.0 * (a.cpuSeconds - b.cpuSeconds) / elapsed;
    };
    delta(QStringLiteral("quelt.sysaudio"), figures.captureWakeups, figures.captureCpu);
    delta(QStringLiteral("main (GUI)"), figures.mainWakeups, figures.mainCpu);
    figures.framesPerSecond = double(sink.frames - framesBefore) / elapsed;
    service.stopCapture();
    player.kill();
    player.waitForFinished(2000);
    if (sink.errors)
        std::fprintf(stderr, "the capture reported %d errors\n", sink.errors);
    return figures;
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).section(QLatin1Char(' '), 0, 2)
                                          : QStringLiteral("?");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    double seconds = 20;
    int runs = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toDouble();
        else if (args[i] == QLatin1String("--runs"))
            runs = args[i + 1].toInt();
    }
    QTemporaryDir folder;
    const QString tone = writeTone(folder.path(), seconds + 10);
    std::printf("System-audio capture, %g s per run after 3 s settling, %d runs, commit %s, load average "
                "%s\n\n",
                seconds, runs, bench::gitCommit().c_str(), qPrintable(loadAverage()));
    std::printf("| scene | capture thread wakeups/s | capture thread %% of a core | GUI thread wakeups/s | "
                "GUI thread %% of a core | frames/s delivered |\n|---|---|---|---|---|---|\n");
    for (const auto &[scene, file] : {std::pair{"quiet room", QString()}, std::pair{"tone playing", tone}}) {
        std::vector<double> cw, cc, mw, mc, fps;
        for (int run = 0; run < runs; ++run) {
            const Figures f = measure(seconds, file);
            cw.push_back(f.captureWakeups);
            cc.push_back(f.captureCpu);
            mw.push_back(f.mainWakeups);
            mc.push_back(f.mainCpu);
            fps.push_back(f.framesPerSecond);
        }
        std::printf("| %s | %.1f (±%.1f) | %.2f (±%.2f) | %.1f (±%.1f) | %.2f (±%.2f) | %.0f |\n", scene,
                    bench::median(cw), bench::spread(cw) / 2, bench::median(cc), bench::spread(cc) / 2,
                    bench::median(mw), bench::spread(mw) / 2, bench::median(mc), bench::spread(mc) / 2,
                    bench::median(fps));
    }
    std::printf("\nMedians of the runs (± half the spread). Load average after: %s\n",
                qPrintable(loadAverage()));
    return 0;
}
