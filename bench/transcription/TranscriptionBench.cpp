// Speech recognition through the transcription pipeline against the
// PocketSphinx command line on the same audio: CPU time and real-time factor
// on a two-minute chunk, and word error rate on the PocketSphinx test clips.
// Prints Markdown tables. Run from the top of the tree.
#include "transcription/ParakeetSpeechRecognizer.h"
#include "transcription/PocketSphinxRecognizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

using namespace quelton;

namespace {

constexpr int kRepeats = 3;
const QString kTestData = QStringLiteral("/usr/share/pocketsphinx/test/data/librivox");

double processCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Timing
{
    double cpu = 0;
    double wall = 0;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Timing medianTiming(const std::function<Timing()> &run)
{
    run(); // warm-up: caches, the decoder's first allocation
    std::vector<double> cpu, wall;
    for (int i = 0; i < kRepeats; ++i) {
        const Timing t = run();
        cpu.push_back(t.cpu);
        wall.push_back(t.wall);
    }
    return {median(cpu), median(wall)};
}

Timing inProcess(const std::function<void()> &work)
{
    const double cpu0 = processCpuSeconds();
    const double wall0 = wallSeconds();
    work();
    return {processCpuSeconds() - cpu0, wallSeconds() - wall0};
}

// Runs a program and returns its CPU time (user + system) and wall time;
// its standard output goes to `output`.
Timing child(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    const double wall0 = wallSeconds();
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    rusage before{};
    getrusage(RUSAGE_CHILDREN, &before);
    process.start(program, arguments);
    process.waitForFinished(-1);
    rusage after{};
    getrusage(RUSAGE_CHILDREN, &after);
    if (output)
        *output = QString::fromUtf8(process.readAllStandardOutput());
    const auto seconds = [](const timeval &tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                       seconds(before.ru_stime);
    return {cpu, wallSeconds() - wall0};
}

bool run(const QString &program, const QStringList &arguments)
{
    return QProcess::execute(program, arguments) == 0;
}

QStringList words(const QString &text)
{
    QString lower = text.toLower();
    lower.remove(QRegularExpression(QStringLiteral("<[^>]*>|\\([^)]*\\)")));
    lower.replace(QRegularExpression(QStringLiteral("[^a-z' ]")), QStringLiteral(" "));
    return lower.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Word edits (substitutions, deletions, insertions) from `hyp` to `ref`.
int wordEdits(const QStringList &ref, const QStringList &hyp)
{
    std::vector<int> prev(hyp.size() + 1), cur(hyp.size() + 1);
    for (qsizetype j = 0; j <= hyp.size(); ++j)
        prev[j] = int(j);
    for (qsizetype i = 1; i <= ref.size(); ++i) {
        cur[0] = int(i);
        for (qsizetype j = 1; j <= hyp.size(); ++j)
            cur[j] =
                std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
        std::swap(prev, cur);
    }
    return prev[hyp.size()];
}

// The same samples in an Apple Lossless .m4a (the only kind of file the
// pipeline reads), at the WAV's own rate unless `rate` is given.
QString toChunk(const QString &wav, const QString &out, const QString &rate = QString())
{
    QStringList arguments{QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                          QStringLiteral("-i"), wav};
    if (!rate.isEmpty())
        arguments << QStringLiteral("-ar") << rate;
    arguments << QStringLiteral("-c:a") << QStringLiteral("alac") << QStringLiteral("-f")
              << QStringLiteral("ipod") << out;
    run(QStringLiteral("ffmpeg"), arguments);
    return out;
}

// About two minutes of read speech: flite sentences joined with pauses.
void makeLongClip(const QString &dir, double *seconds)
{
    const QStringList sentences = {
        QStringLiteral("the weather today is sunny and warm with a light wind from the west"),
        QStringLiteral("we will meet at the office tomorrow morning to go over the quarterly numbers"),
        QStringLiteral("please send me the report before the end of the week so I can read it"),
        QStringLiteral("the train to the city leaves every twenty minutes from the main station"),
        QStringLiteral("after lunch the team talked about the new design and the open questions"),
    };
    QStringList parts;
    for (int i = 0; i < sentences.size(); ++i) {
        const QString raw = dir + QStringLiteral("/s%1.wav").arg(i);
        const QString padded = dir + QStringLiteral("/p%1.wav").arg(i);
        run(QStringLiteral("flite"),
            {QStringLiteral("-voice"), i % 2 ? QStringLiteral("rms") : QStringLiteral("awb"),
             QStringLiteral("-t"), sentences[i], QStringLiteral("-o"), raw});
        run(QStringLiteral("sox"), {raw, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                    QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), padded,
                                    QStringLiteral("pad"), QStringLiteral("0.3"), QStringLiteral("0.7")});
        parts << padded;
    }
    // Repeat the paragraph until it lasts two minutes.
    QStringList all;
    for (int r = 0; r < 12; ++r)
        all << parts;
    QStringList arguments = all;
    const QString joined = dir + QStringLiteral("/long_unclipped.wav");
    arguments << joined;
    run(QStringLiteral("sox"), arguments);
    run(QStringLiteral("sox"), {joined, dir + QStringLiteral("/long.wav"), QStringLiteral("trim"),
                                QStringLiteral("0"), QStringLiteral("120")});
    toChunk(dir + QStringLiteral("/long.wav"), dir + QStringLiteral("/long.m4a"));
    toChunk(dir + QStringLiteral("/long.wav"), dir + QStringLiteral("/long48.m4a"), QStringLiteral("48000"));
    *seconds = double(QFile(dir + QStringLiteral("/long.wav")).size() - 44) / 32000.0;
}

QString commit()
{
    QProcess git;
    git.start(QStringLiteral("git"),
              {QStringLiteral("rev-parse"), QStringLiteral("--short"), QStringLiteral("HEAD")});
    git.waitForFinished();
    return QString::fromUtf8(git.readAllStandardOutput()).trimmed();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTemporaryDir dir;
    // The app's folders (a models folder is looked up) go to the temporary
    // folder, not the user's own.
    if (!qEnvironmentVariableIsSet("QUELTON_BENCH_KEEP_XDG"))
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + QStringLiteral("/data")));
    const int threads = QThread::idealThreadCount();
    out << "# Transcription benchmark (commit " << commit() << ", " << threads << " hardware threads)\n\n";
    out.flush();

    double clipSeconds = 0;
    makeLongClip(dir.path(), &clipSeconds);
    const QString longWav = dir.path() + QStringLiteral("/long.wav");
    const QString longChunk = dir.path() + QStringLiteral("/long.m4a");
    const QString longChunk48 = dir.path() + QStringLiteral("/long48.m4a");

    out << "## Recognisers on a " << QString::number(clipSeconds, 'f', 1) << " s chunk (median of "
        << kRepeats << ", model loading included on both sides)\n\n";
    out << "| recogniser | threads | CPU s | wall s | real-time factor | CPU vs. CLI | goal "
           "|\n|---|---|---|---|---|---|---|\n";
    const Timing cli = medianTiming([&] {
        return child(
            QStringLiteral("pocketsphinx_continuous"),
            {QStringLiteral("-infile"), longWav, QStringLiteral("-logfn"), QStringLiteral("/dev/null")});
    });
    const Timing ours = medianTiming([&] {
        return inProcess([&] {
            PocketSphinxRecognizer recognizer;
            recognizer.transcribe(longChunk, CancelToken());
        });
    });
    const auto row = [&](const QString &name, const QString &threadText, const Timing &t,
                         const QString &ratio, const QString &goal) {
        out << "| " << name << " | " << threadText << " | " << QString::number(t.cpu, 'f', 2) << " | "
            << QString::number(t.wall, 'f', 2) << " | " << QString::number(t.wall / clipSeconds, 'f', 3)
            << " | " << ratio << " | " << goal << " |\n";
        out.flush();
    };
    row(QStringLiteral("pocketsphinx_continuous (CLI, WAV input)"), QStringLiteral("1"), cli,
        QStringLiteral("1.00"), QString());
    const double ratio = ours.cpu / cli.cpu;
    row(QStringLiteral("PocketSphinx, ours (the same 16 kHz samples in an ALAC chunk)"),
        QStringLiteral("1 (single-threaded decoder)"), ours, QString::number(ratio, 'f', 2),
        ratio <= 1.0 ? QStringLiteral("≤ 1.0: met") : QStringLiteral("≤ 1.0: not met"));
    const Timing recorded = medianTiming([&] {
        return inProcess([&] {
            PocketSphinxRecognizer recognizer;
            recognizer.transcribe(longChunk48, CancelToken());
        });
    });
    row(QStringLiteral("PocketSphinx, ours (48 kHz chunk as the engine records it, resampled)"),
        QStringLiteral("1 (single-threaded decoder)"), recorded,
        QString::number(recorded.cpu / cli.cpu, 'f', 2), QStringLiteral("for information"));

    const QString parakeetFolder = qEnvironmentVariableIsSet("QUELTON_PARAKEET_DIR")
                                       ? qEnvironmentVariable("QUELTON_PARAKEET_DIR")
                                       : ParakeetSpeechRecognizer::defaultModelFolder();
    if (ParakeetSpeechRecognizer::hasModelFiles(parakeetFolder)) {
        for (const size_t t : {size_t(1), size_t(threads)}) {
            const Timing parakeet = medianTiming([&] {
                return inProcess([&] {
                    ParakeetSpeechRecognizer recognizer(parakeetFolder, t);
                    recognizer.transcribe(longChunk, CancelToken());
                });
            });
            row(QStringLiteral("Parakeet, ours"), QString::number(t), parakeet, QStringLiteral("–"),
                QStringLiteral("no CLI of its own here"));
        }
    } else {
        out << "| Parakeet, ours | – | – | – | – | – | not run: no model folder at " << parakeetFolder
            << " (set QUELTON_PARAKEET_DIR) |\n";
    }

    out << "\n## Word error rate on Debian's pocketsphinx-testdata clips (librivox)\n\n";
    out << "| clip | reference words | CLI WER | ours WER |\n|---|---|---|---|\n";
    QFile transcriptions(kTestData + QStringLiteral("/transcription"));
    if (!transcriptions.open(QIODevice::ReadOnly)) {
        out << "| (pocketsphinx-testdata is not installed) | | | |\n";
        return 0;
    }
    PocketSphinxRecognizer recognizer;
    int refWords = 0, cliEdits = 0, ourEdits = 0;
    static const QRegularExpression line(QStringLiteral("^(.*)\\(([^)]+)\\)\\s*$"));
    for (const QString &text :
         QString::fromUtf8(transcriptions.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = line.match(text);
        if (!match.hasMatch())
            continue;
        const QString id = match.captured(2);
        const QString wav = kTestData + QLatin1Char('/') + id + QStringLiteral(".wav");
        const QStringList reference = words(match.captured(1));
        QString cliOutput;
        child(QStringLiteral("pocketsphinx_continuous"),
              {QStringLiteral("-infile"), wav, QStringLiteral("-logfn"), QStringLiteral("/dev/null")},
              &cliOutput);
        const QString chunk = toChunk(wav, dir.path() + QLatin1Char('/') + id + QStringLiteral(".m4a"));
        const QString ourText = recognizer.transcribe(chunk, CancelToken()).text;
        const int c = wordEdits(reference, words(cliOutput));
        const int o = wordEdits(reference, words(ourText));
        refWords += int(reference.size());
        cliEdits += c;
        ourEdits += o;
        out << "| " << id << " | " << reference.size() << " | "
            << QString::number(100.0 * c / reference.size(), 'f', 1) << " % | "
            << QString::number(100.0 * o / reference.size(), 'f', 1) << " % |\n";
        out.flush();
    }
    const double cliWer = 100.0 * cliEdits / std::max(refWords, 1);
    const double ourWer = 100.0 * ourEdits / std::max(refWords, 1);
    out << "| **all** | " << refWords << " | " << QString::number(cliWer, 'f', 1) << " % | "
        << QString::number(ourWer, 'f', 1) << " % |\n\n";
    out << "Goal: ours equal to the CLI's WER (the same recogniser runs): "
        << (ourEdits <= cliEdits ? "met" : "not met") << ".\n";
    return 0;
}
