// Whole-process CPU of quelton-record next to ffmpeg x11grab + the same
// encoder, on an unchanging and on a redrawn screen. Prints a Markdown table.
// Runs inside scripts/test-env (needs $DISPLAY and PulseAudio).
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <optional>
#include <vector>

extern char **environ;

namespace {

struct Usage
{
    double cpuSeconds = 0;
    double wallSeconds = 0;
    long voluntarySwitches = 0; // each is a thread going to sleep, so one wakeup
    int exitCode = -1;
    double percent() const { return wallSeconds > 0 ? 100.0 * cpuSeconds / wallSeconds : 0; }
    double wakeupsPerSecond() const { return wallSeconds > 0 ? voluntarySwitches / wallSeconds : 0; }
};

// Runs a program to its end while the event loop keeps going (the redrawing
// window must keep painting), and measures the child's own CPU time.
std::optional<Usage> runMeasured(const QStringList &command, const QStringList &extraEnv)
{
    std::vector<QByteArray> args;
    for (const QString &arg : command)
        args.push_back(arg.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStore;
    for (char **e = environ; *e; ++e)
        envStore.emplace_back(*e);
    for (const QString &entry : extraEnv)
        envStore.push_back(entry.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &entry : envStore)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    QElapsedTimer wall;
    wall.start();
    // The child's own output would break the table.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return std::nullopt;
    int status = 0;
    rusage usage{};
    while (true) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    Usage result;
    result.wallSeconds = wall.elapsed() / 1000.0;
    result.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                        usage.ru_stime.tv_usec / 1e6;
    result.voluntarySwitches = usage.ru_nvcsw;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// A full-screen window whose content changes every second.
class RedrawingWindow : public QWidget
{
public:
    RedrawingWindow()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_tick;
            update();
        });
        m_timer.start(1000);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), QColor::fromHsv((m_tick * 47) % 360, 80, 230));
        painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 28));
        for (int row = 0; row < 20; ++row) {
            painter.drawText(
                40, 60 + row * 50,
                QStringLiteral("Tick %1 — line %2 of changing text on the screen").arg(m_tick).arg(row));
        }
    }

private:
    QTimer m_timer;
    int m_tick = 0;
};

QString tone(const QString &folder, int hz, int seconds)
{
    const QString file = folder + QStringLiteral("/tone%1.wav").arg(hz);
    QProcess::execute(QStringLiteral("sox"),
                      {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("48000"),
                       QStringLiteral("-c"), QStringLiteral("2"), file, QStringLiteral("synth"),
                       QString::number(seconds), QStringLiteral("sine"), QString::number(hz),
                       QStringLiteral("vol"), QStringLiteral("0.3")});
    return file;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("seconds"), QStringLiteral("Length of each run (default 60)."),
                      QStringLiteral("N"), QStringLiteral("60")});
    parser.process(app);
    const int seconds = std::max(5, parser.value(QStringLiteral("seconds")).toInt());
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        QTextStream(stderr) << "bench-engine: no $DISPLAY; run it inside scripts/test-env\n";
        return 2;
    }

    QTemporaryDir work;
    const QString micTone = tone(work.path(), 440, seconds + 30);
    const QString sysTone = tone(work.path(), 660, seconds + 30);

    // The engine's files go to a private data folder of this run.
    const QStringList engineEnv = {QStringLiteral("XDG_DATA_HOME=") + work.path() + QStringLiteral("/data"),
                                   QStringLiteral("XDG_CONFIG_HOME=") + work.path() +
                                       QStringLiteral("/config")};
    const QStringList engine = {QStringLiteral(QUELTON_RECORD_BINARY), QStringLiteral("--seconds"),
                                QString::number(seconds)};
    const QString display = qEnvironmentVariable("DISPLAY");
    const QStringList ffmpeg = {QStringLiteral("ffmpeg"),
                                QStringLiteral("-loglevel"),
                                QStringLiteral("error"),
                                QStringLiteral("-f"),
                                QStringLiteral("x11grab"),
                                QStringLiteral("-video_size"),
                                QStringLiteral("1920x1080"),
                                QStringLiteral("-framerate"),
                                QStringLiteral("1"),
                                QStringLiteral("-i"),
                                display,
                                QStringLiteral("-t"),
                                QString::number(seconds),
                                QStringLiteral("-c:v"),
                                QStringLiteral("libx265"),
                                QStringLiteral("-b:v"),
                                QStringLiteral("500k"),
                                QStringLiteral("-x265-params"),
                                QStringLiteral("keyint=10:log-level=error"),
                                QStringLiteral("-pix_fmt"),
                                QStringLiteral("yuv420p"),
                                QStringLiteral("-movflags"),
                                QStringLiteral("frag_keyframe+empty_moov+default_base_moof"),
                                QStringLiteral("-y"),
                                work.path() + QStringLiteral("/ffmpeg.mp4")};

    // The engine once with a tone playing into both audio sources and once
    // in a quiet room; ffmpeg (screen only) once per scene.
    auto engineRun = [&](bool sound) {
        QProcess micPlayer, sysPlayer;
        if (sound) {
            micPlayer.start(QStringLiteral("paplay"), {QStringLiteral("--device=micfeed"), micTone});
            sysPlayer.start(QStringLiteral("paplay"), {QStringLiteral("--device=sysout"), sysTone});
        }
        std::optional<Usage> usage = runMeasured(engine, engineEnv);
        for (QProcess *player : {&micPlayer, &sysPlayer}) {
            if (player->state() != QProcess::NotRunning) {
                player->kill();
                player->waitForFinished();
            }
        }
        return usage;
    };

    struct Row
    {
        QString scene;
        std::optional<Usage> sound;
        std::optional<Usage> quiet;
        std::optional<Usage> reference;
        double goal;
    };
    std::vector<Row> rows;
    {
        Row row{QStringLiteral("unchanging screen"), engineRun(true), engineRun(false), {}, 2.0};
        row.reference = runMeasured(ffmpeg, {});
        rows.push_back(row);
    }
    {
        RedrawingWindow window;
        window.showFullScreen();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1500)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        Row row{QStringLiteral("screen redrawn every second"), engineRun(true), engineRun(false), {}, 5.0};
        row.reference = runMeasured(ffmpeg, {});
        rows.push_back(row);
    }

    QTextStream out(stdout);
    out << "\n## Recording engine: whole-process CPU, 1920×1080, 1 fps HEVC 500 kbit/s, mic + system audio, "
        << seconds << " s per run\n\n";
    out << "| scene | ours, tone playing (% of a core) | ours, quiet room (% of a core) | ffmpeg x11grab + "
           "libx265 (% of a core) | ours with sound / ffmpeg | wakeups/s (sound / quiet / ffmpeg) | goal |\n";
    out << "|---|---|---|---|---|---|---|\n";
    auto ok = [](const std::optional<Usage> &usage) { return usage && usage->exitCode == 0; };
    auto percent = [](const Usage &usage) { return QString::number(usage.percent(), 'f', 2); };
    auto wakeups = [](const Usage &usage) { return QString::number(usage.wakeupsPerSecond(), 'f', 0); };
    bool failed = false;
    for (const Row &row : rows) {
        if (!ok(row.sound) || !ok(row.quiet) || !ok(row.reference)) {
            out << "| " << row.scene << " | run failed | | | | | |\n";
            failed = true;
            continue;
        }
        out << "| " << row.scene << " | " << percent(*row.sound) << " | " << percent(*row.quiet) << " | "
            << percent(*row.reference) << " | "
            << QString::number(row.sound->percent() / std::max(0.01, row.reference->percent()), 'f', 2)
            << " | " << wakeups(*row.sound) << " / " << wakeups(*row.quiet) << " / "
            << wakeups(*row.reference) << " | ≤ " << row.goal << " % with sound and ≤ ffmpeg |\n";
    }
    out << "\nCPU = user + system time of the process (wait4) ÷ wall time; wakeups = voluntary context "
           "switches of all its threads ÷ wall time. Figures from a shared machine vary with its load.\n";
    return failed ? 1 : 0;
}
