// Steady-state cost of quelton-record next to ffmpeg x11grab + the same
// encoder, on an unchanging and on a redrawn screen, with and without sound.
// Each run is measured over a window that starts after the program has been
// recording for a while, so start-up (database, caches, models, encoder
// set-up) and shut-down are not in the figures. Prints Markdown tables.
// Runs inside scripts/test-env (needs $DISPLAY and PulseAudio).
#include "ProcessSampler.h"

#include "RedrawingWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QEventLoop>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <csignal>
#include <map>
#include <optional>
#include <vector>

namespace {

struct Timing
{
    int settleSeconds = 10;
    int windowSeconds = 30;
};

struct Measured
{
    bool ok = false;
    QString failure;
    ProcessSampler::Window window;
};

struct Program
{
    QStringList command;
    QStringList extraEnvironment;
    QByteArray readyLine;   // printed on stdout once it runs; empty: running once started
    bool stopWithQ = false; // ffmpeg ends cleanly on "q"; the engine on SIGINT
};

void spin(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Waits (keeping the event loop going, so the redrawing window paints) until
// the program prints its ready line, or ends, or the time-out passes.
bool waitUntilReady(QProcess &process, const QByteArray &readyLine, int timeoutMs)
{
    if (readyLine.isEmpty())
        return process.state() == QProcess::Running;
    QByteArray seen;
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &loop, [&] {
        seen += process.readAllStandardOutput();
        if (seen.contains(readyLine))
            loop.quit();
    });
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return seen.contains(readyLine) && process.state() == QProcess::Running;
}

Measured measure(const Program &program, const Timing &timing)
{
    Measured result;
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : program.extraEnvironment)
        environment.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program.command.first(), program.command.mid(1));
    if (!process.waitForStarted(10000)) {
        result.failure = QStringLiteral("did not start");
        return result;
    }
    if (!waitUntilReady(process, program.readyLine, 120000)) {
        result.failure = QStringLiteral("never reached its steady state");
        process.kill();
        process.waitForFinished();
        return result;
    }
    spin(timing.settleSeconds * 1000);
    const ProcessSampler sampler(pid_t(process.processId()));
    const ProcessSampler::Snapshot first = sampler.take();
    spin(timing.windowSeconds * 1000);
    const ProcessSampler::Snapshot second = sampler.take();
    result.window = ProcessSampler::between(first, second);

    if (program.stopWithQ)
        process.write("q\n");
    else
        ::kill(pid_t(process.processId()), SIGINT);
    QEventLoop loop;
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        result.failure = QStringLiteral("did not stop");
        return result;
    }
    result.ok =
        result.window.valid && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    if (!result.ok)
        result.failure = QStringLiteral("exit status %1").arg(process.exitCode());
    return result;
}

// Spoken text, 48 kHz stereo, repeated to at least `seconds`: what a
// microphone or a call carries, with the pauses of real speech.
QString speech(const QString &folder, const QString &name, const QString &text, int seconds)
{
    const QString spoken = folder + QStringLiteral("/%1-once.wav").arg(name);
    const QString file = folder + QStringLiteral("/%1.wav").arg(name);
    QProcess::execute(QStringLiteral("flite"), {QStringLiteral("-t"), text, QStringLiteral("-o"), spoken});
    QProcess::execute(QStringLiteral("sox"),
                      {spoken, QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"),
                       QStringLiteral("2"), file, QStringLiteral("repeat"), QString::number(seconds / 3)});
    return file;
}

QString percentText(const Measured &measured)
{
    return measured.ok ? QString::number(measured.window.percent, 'f', 2) : measured.failure;
}

QString wakeupText(const Measured &measured)
{
    return measured.ok ? QString::number(measured.window.wakeupsPerSecond, 'f', 0) : QStringLiteral("–");
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("seconds"), QStringLiteral("Length of each measured window (default 30)."),
         QStringLiteral("N"), QStringLiteral("30")},
        {QStringLiteral("engine"),
         QStringLiteral("The recording engine to measure (default: this build's quelton-record), e.g. an "
                        "older build to compare with."),
         QStringLiteral("PATH"), QStringLiteral(QUELTON_RECORD_BINARY)},
        {QStringLiteral("settle"),
         QStringLiteral("Seconds of recording before the window opens (default 10)."), QStringLiteral("N"),
         QStringLiteral("10")},
    });
    parser.process(app);
    Timing timing;
    timing.windowSeconds = std::max(5, parser.value(QStringLiteral("seconds")).toInt());
    timing.settleSeconds = std::max(0, parser.value(QStringLiteral("settle")).toInt());
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        QTextStream(stderr) << "bench-engine: no $DISPLAY; run it inside scripts/test-env\n";
        return 2;
    }
    const QString loadBefore = loadAverage();

    QTemporaryDir work;
    // Longer than any run: start-up, settle, window, and a margin.
    const int longest = timing.settleSeconds + timing.windowSeconds + 180;
    const QString micSpeech = speech(work.path(), QStringLiteral("mic"),
                                     QStringLiteral("Let us go over the numbers for the third quarter "
                                                    "once more, and then decide who takes the next step."),
                                     longest);
    const QString systemSpeech =
        speech(work.path(), QStringLiteral("system"),
               QStringLiteral("Welcome back to the show. Today we talk about gardens, rain, and the long "
                              "history of the city's old bridges."),
               longest);

    // The engine's files go to a private data folder of this run.
    const Program engine{
        {parser.value(QStringLiteral("engine")), QStringLiteral("--seconds"), QString::number(longest)},
        {QStringLiteral("XDG_DATA_HOME=") + work.path() + QStringLiteral("/data"),
         QStringLiteral("XDG_CONFIG_HOME=") + work.path() + QStringLiteral("/config")},
        QByteArrayLiteral("recording"),
        false};
    // The engine's HEVC settings (VideoEncoder::encoderOptions): live
    // presets, a key frame every 10 frames, no scene cuts, four workers.
    const Program ffmpeg{{QStringLiteral("ffmpeg"),
                          QStringLiteral("-loglevel"),
                          QStringLiteral("error"),
                          QStringLiteral("-f"),
                          QStringLiteral("x11grab"),
                          QStringLiteral("-video_size"),
                          QStringLiteral("1920x1080"),
                          QStringLiteral("-framerate"),
                          QStringLiteral("1"),
                          QStringLiteral("-i"),
                          qEnvironmentVariable("DISPLAY"),
                          QStringLiteral("-t"),
                          QString::number(longest),
                          QStringLiteral("-c:v"),
                          QStringLiteral("libx265"),
                          QStringLiteral("-b:v"),
                          QStringLiteral("500k"),
                          QStringLiteral("-preset"),
                          QStringLiteral("ultrafast"),
                          QStringLiteral("-tune"),
                          QStringLiteral("zerolatency"),
                          QStringLiteral("-x265-params"),
                          QStringLiteral("keyint=10:scenecut=0:pools=4:log-level=error"),
                          QStringLiteral("-pix_fmt"),
                          QStringLiteral("yuv420p"),
                          QStringLiteral("-movflags"),
                          QStringLiteral("frag_keyframe+empty_moov+default_base_moof"),
                          QStringLiteral("-y"),
                          work.path() + QStringLiteral("/ffmpeg.mp4")},
                         {},
                         {},
                         true};

    // The engine with speech playing into both audio sources (microphone
    // and system audio), then in a quiet room; ffmpeg (screen only) once.
    auto engineRun = [&](bool sound) {
        QProcess micPlayer, systemPlayer;
        if (sound) {
            micPlayer.start(QStringLiteral("paplay"), {QStringLiteral("--device=micfeed"), micSpeech});
            systemPlayer.start(QStringLiteral("paplay"), {QStringLiteral("--device=sysout"), systemSpeech});
        }
        const Measured measured = measure(engine, timing);
        for (QProcess *player : {&micPlayer, &systemPlayer}) {
            if (player->state() != QProcess::NotRunning) {
                player->kill();
                player->waitForFinished();
            }
        }
        return measured;
    };

    struct Row
    {
        QString scene;
        double goal;
        Measured sound;
        Measured quiet;
        Measured reference;
    };
    std::vector<Row> rows;
    rows.push_back({QStringLiteral("unchanging screen"), 2.0, engineRun(true), engineRun(false), {}});
    rows.back().reference = measure(ffmpeg, timing);
    {
        quelton::bench::RedrawingWindow window;
        window.showFullScreen();
        spin(1500);
        rows.push_back({QStringLiteral("redrawn every second"), 5.0, engineRun(true), engineRun(false), {}});
        rows.back().reference = measure(ffmpeg, timing);
    }

    QTextStream out(stdout);
    out << "\n## Recording engine, steady state: 1920×1080, 1 fps HEVC 500 kbit/s, microphone + system "
           "audio\n\n"
        << "Each figure is measured over " << timing.windowSeconds << " s that start " << timing.settleSeconds
        << " s after the program began recording; start-up and shut-down are not in it. Load average "
        << loadBefore << " before, " << loadAverage() << " after.\n\n";
    out << "| scene | ours, speech (% of a core) | ours, quiet room | ffmpeg x11grab + libx265 | "
           "ours with speech / ffmpeg | wakeups/s (speech / quiet / ffmpeg) | goal | met |\n";
    out << "|---|---|---|---|---|---|---|---|\n";
    bool failed = false;
    for (const Row &row : rows) {
        const bool allOk = row.sound.ok && row.quiet.ok && row.reference.ok;
        failed = failed || !allOk;
        const double ours = row.sound.window.percent;
        const double theirs = row.reference.window.percent;
        const bool met = allOk && ours <= row.goal && ours < theirs;
        out << "| " << row.scene << " | " << percentText(row.sound) << " | " << percentText(row.quiet)
            << " | " << percentText(row.reference) << " | "
            << (allOk ? QString::number(ours / std::max(0.01, theirs), 'f', 2) : QStringLiteral("–")) << " | "
            << wakeupText(row.sound) << " / " << wakeupText(row.quiet) << " / " << wakeupText(row.reference)
            << " | ≤ " << row.goal << " % with speech, below ffmpeg | " << (met ? "yes" : "no") << " |\n";
    }

    // Where our time and wakeups go, thread by thread.
    struct Cell
    {
        double percent = 0;
        double wakeups = 0;
    };
    std::map<QString, std::vector<Cell>> threads;
    std::vector<const Measured *> runs;
    QStringList headers;
    for (const Row &row : rows) {
        runs.push_back(&row.sound);
        headers << row.scene + QStringLiteral(", speech");
        runs.push_back(&row.quiet);
        headers << row.scene + QStringLiteral(", quiet");
    }
    for (size_t run = 0; run < runs.size(); ++run) {
        for (const ProcessSampler::ThreadCost &cost : runs[run]->window.threads) {
            const QString name =
                cost.count > 1 ? QStringLiteral("%1 (×%2)").arg(cost.name).arg(cost.count) : cost.name;
            std::vector<Cell> &cells = threads[name];
            cells.resize(runs.size());
            cells[run] = {cost.percent, cost.wakeupsPerSecond};
        }
    }
    out << "\n### Ours per thread (% of a core / wakeups per second)\n\n| thread | " << headers.join(" | ")
        << " |\n|---|";
    for (size_t run = 0; run < runs.size(); ++run)
        out << "---|";
    out << '\n';
    for (auto &[name, cells] : threads) {
        cells.resize(runs.size());
        if (std::all_of(cells.begin(), cells.end(),
                        [](const Cell &cell) { return cell.percent == 0 && cell.wakeups < 0.05; }))
            continue; // asleep all along
        out << "| " << name << " |";
        for (const Cell &cell : cells)
            out << ' ' << QString::number(cell.percent, 'f', 2) << " / "
                << QString::number(cell.wakeups, 'f', 1) << " |";
        out << '\n';
    }
    out << "\nCPU: the process's CPU clock (user + system, all threads) over the window ÷ the window; per "
           "thread from /proc in clock ticks (10 ms), so small figures are coarse. Wakeups: voluntary "
           "context switches (a thread going to sleep) ÷ the window.\n";
    return failed ? 1 : 0;
}
