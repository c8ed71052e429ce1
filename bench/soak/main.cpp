// Soak run of quelton-record: a screen that changes every second, a tone on
// both audio sources, RSS and CPU sampled every 30 s. Prints the growth of
// the one-minute mean RSS from minute 5 to the last minute, the peak RSS,
// the mean CPU, and whether every saved chunk decodes. Runs inside
// scripts/test-env (needs $DISPLAY and PulseAudio).
#include "RedrawingWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <vector>

namespace {

constexpr int kSampleSeconds = 30;

struct Sample
{
    double minute = 0;
    double rssMB = 0;
    double anonMB = 0;     // heap and anonymous maps: what can leak
    double fileMB = 0;     // mapped files (model weights, libraries): loaded once
    double cpuSeconds = 0; // user + system since the start
};

// VmRSS and utime + stime of a running process.
std::optional<Sample> sampleProcess(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    Sample sample;
    auto megabytes = [](const QByteArray &line) {
        return line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toDouble() / 1024.0;
    };
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            sample.rssMB = megabytes(line);
        else if (line.startsWith("RssAnon:"))
            sample.anonMB = megabytes(line);
        else if (line.startsWith("RssFile:"))
            sample.fileMB = megabytes(line);
    }
    // Fields after the command name (which may hold spaces) start after ')'.
    const QByteArray statText = stat.readAll();
    const QList<QByteArray> fields = statText.mid(statText.lastIndexOf(')') + 2).split(' ');
    if (fields.size() > 13) {
        const double ticks = double(sysconf(_SC_CLK_TCK));
        sample.cpuSeconds = (fields[11].toDouble() + fields[12].toDouble()) / ticks;
    }
    return sample;
}

qint64 parentOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2).split(' ').value(1).toLongLong();
}

// Under a wrapper (heaptrack, valgrind) the recorder is a descendant of the
// started process; without one it is the started process itself. None once
// it has exited (the wrapper may still be writing its report).
std::optional<qint64> recorderPid(qint64 started, bool wrapped)
{
    if (!wrapped)
        return started;
    const QString binary = QFileInfo(QStringLiteral(QUELTON_RECORD_BINARY)).canonicalFilePath();
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const qint64 pid = entry.toLongLong();
        if (pid <= 0 || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath() != binary)
            continue;
        for (qint64 ancestor = parentOf(pid); ancestor > 1; ancestor = parentOf(ancestor)) {
            if (ancestor == started)
                return pid;
        }
    }
    return std::nullopt;
}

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

bool decodes(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), path,
                  QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    ffmpeg.waitForFinished(120000);
    return ffmpeg.exitCode() == 0 && ffmpeg.readAllStandardError().trimmed().isEmpty();
}

double meanRss(const std::vector<Sample> &samples, double fromMinute, double toMinute)
{
    double sum = 0;
    int count = 0;
    for (const Sample &sample : samples) {
        if (sample.minute >= fromMinute && sample.minute < toMinute) {
            sum += sample.rssMB;
            ++count;
        }
    }
    return count ? sum / count : 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("minutes"), QStringLiteral("Length of the run (default 60)."),
                      QStringLiteral("N"), QStringLiteral("60")});
    parser.addOption({QStringLiteral("chunk-seconds"),
                      QStringLiteral("Chunk length passed to quelton-record (default: its settings)."),
                      QStringLiteral("S")});
    parser.addOption({QStringLiteral("wrap"),
                      QStringLiteral("Run quelton-record under this command (e.g. heaptrack)."),
                      QStringLiteral("COMMAND")});
    parser.process(app);
    const int minutes = std::max(7, parser.value(QStringLiteral("minutes")).toInt());
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        QTextStream(stderr) << "bench-soak: no $DISPLAY; run it inside scripts/test-env\n";
        return 2;
    }

    QTemporaryDir work;
    const QString micTone = tone(work.path(), 440, minutes * 60 + 60);
    const QString sysTone = tone(work.path(), 660, minutes * 60 + 60);
    QProcess micPlayer, sysPlayer;
    micPlayer.start(QStringLiteral("paplay"), {QStringLiteral("--device=micfeed"), micTone});
    sysPlayer.start(QStringLiteral("paplay"), {QStringLiteral("--device=sysout"), sysTone});
    quelton::bench::RedrawingWindow window;
    window.showFullScreen();

    QProcess engine;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), work.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), work.path() + QStringLiteral("/config"));
    // The recorder restarts itself to set these when they are missing; set
    // here, a wrapper (heaptrack) keeps following the same process.
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    environment.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("PASSIVE"));
    engine.setProcessEnvironment(environment);
    QStringList arguments{QStringLiteral("--minutes"), QString::number(minutes)};
    if (parser.isSet(QStringLiteral("chunk-seconds")))
        arguments << QStringLiteral("--chunk-seconds") << parser.value(QStringLiteral("chunk-seconds"));
    QString program = QStringLiteral(QUELTON_RECORD_BINARY);
    const bool wrapped = parser.isSet(QStringLiteral("wrap"));
    if (wrapped) {
        QStringList wrapper =
            parser.value(QStringLiteral("wrap")).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        arguments.prepend(program);
        program = wrapper.takeFirst();
        arguments = wrapper + arguments;
    }
    engine.start(program, arguments);
    if (!engine.waitForStarted()) {
        QTextStream(stderr) << "bench-soak: quelton-record did not start\n";
        return 1;
    }

    // Minutes count from the moment recording runs (the launch before it
    // loads models and caches), and sampling ends when the recording does.
    std::vector<Sample> samples;
    QByteArray output;
    QElapsedTimer clock;
    QTimer sampler;
    auto takeSample = [&] {
        if (output.contains("rows: "))
            return;
        const std::optional<qint64> pid = recorderPid(engine.processId(), wrapped);
        if (std::optional<Sample> sample = pid ? sampleProcess(*pid) : std::nullopt) {
            sample->minute = clock.elapsed() / 60000.0;
            samples.push_back(*sample);
            QTextStream(stderr) << QString::asprintf(
                "minute %5.1f  RSS %7.1f MB (anon %7.1f, file %6.1f)  CPU %7.1f s\n", sample->minute,
                sample->rssMB, sample->anonMB, sample->fileMB, sample->cpuSeconds);
        }
    };
    QObject::connect(&sampler, &QTimer::timeout, &app, takeSample);
    QObject::connect(&engine, &QProcess::readyReadStandardOutput, &app, [&] {
        output += engine.readAllStandardOutput();
        if (!clock.isValid() && output.contains("recording")) {
            clock.start();
            sampler.start(kSampleSeconds * 1000);
        }
    });
    QObject::connect(&engine, &QProcess::finished, &app, [&] { app.quit(); });
    app.exec();
    for (QProcess *player : {&micPlayer, &sysPlayer}) {
        player->kill();
        player->waitForFinished();
    }

    output += engine.readAllStandardOutput();
    int rows = 0, decoding = 0;
    const QString recordings = work.path() + QStringLiteral("/data/Quelt/recordings/");
    for (const QByteArray &line : output.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 7 || fields[0] == "id")
            continue;
        ++rows;
        decoding += decodes(recordings + QString::fromUtf8(fields[6]));
    }
    // Minute 5 and the run's last minute [N-1, N) (the last whole minute of a
    // run that ended early). With 2-minute chunks and an even N both are
    // sampled at the same points of the chunk cycle, so the steps of a chunk's
    // reading and transcription do not pass for growth. Windows open a few
    // seconds early for the timer's jitter.
    constexpr double kJitter = 0.05;
    const double lastMinuteEnd =
        std::min<double>(minutes, std::floor((samples.empty() ? 0 : samples.back().minute) + kJitter));
    const double early = meanRss(samples, 5 - kJitter, 6 - kJitter);
    const double late = meanRss(samples, lastMinuteEnd - 1 - kJitter, lastMinuteEnd - kJitter);
    // The same over ten minutes (five chunk cycles) at each end: a trend
    // rather than where two samples fell.
    const bool longEnough = lastMinuteEnd >= 25;
    const double earlyTen = longEnough ? meanRss(samples, 5 - kJitter, 15 - kJitter) : 0;
    const double lateTen =
        longEnough ? meanRss(samples, lastMinuteEnd - 10 - kJitter, lastMinuteEnd - kJitter) : 0;
    double peak = 0;
    for (const Sample &sample : samples)
        peak = std::max(peak, sample.rssMB);
    const double cpu = samples.empty() ? 0 : 100.0 * samples.back().cpuSeconds / (samples.back().minute * 60);

    QTextStream out(stdout);
    out << "| Figure | Value | Goal |\n|---|---|---|\n";
    out << QString::asprintf("| run | %d min, exit %d |  |\n", minutes, engine.exitCode());
    out << QString::asprintf("| mean RSS, minute 5 | %.1f MB |  |\n", early);
    out << QString::asprintf("| mean RSS, last minute | %.1f MB |  |\n", late);
    out << QString::asprintf("| growth from minute 5 to the last | %+.1f %% | ≤ 5 %% |\n",
                             early > 0 ? 100.0 * (late - early) / early : 0.0);
    if (longEnough)
        out << QString::asprintf(
            "| growth of the 10-minute mean, minutes 5-15 (%.1f MB) to the last ten (%.1f MB) | "
            "%+.1f %% |  |\n",
            earlyTen, lateTen, 100.0 * (lateTen - earlyTen) / earlyTen);
    out << QString::asprintf("| peak RSS | %.1f MB |  |\n", peak);
    out << QString::asprintf("| mean CPU | %.1f %% of one core |  |\n", cpu);
    out << QString::asprintf("| chunks decoding | %d of %d | all |\n", decoding, rows);
    return 0;
}
