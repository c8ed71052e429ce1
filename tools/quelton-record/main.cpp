// quelton-record: starts the recording engine headless (no tray, no
// windows), records the screen and/or the audio for a given time, stops as
// the application does on quit, and prints the rows it saved.
//
//   quelton-record [--seconds N] [--chunk-seconds S] [--no-screen] [--no-audio]
//                  [--fps N] [--codec h264|hevc] [--max-size WxH] [--display ID]
//
// SIGINT and SIGTERM end the recording early, with the same quit stop.
#include "recording/RecordingManager.h"
#include "store/DatabaseManager.h"
#include "store/RecordingSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

using namespace quelton;

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

struct Options
{
    int seconds = 10;
    std::optional<int> chunkSeconds;
    bool screen = true;
    bool audio = true;
    std::optional<int> fps;
    std::optional<VideoCodec> codec;
    std::optional<QSize> maxSize;
    std::optional<QString> display;
};

std::optional<Options> parseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Records with the Quelton engine and prints the saved rows."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("seconds"), QStringLiteral("How long to record (default 10)."), QStringLiteral("N")},
        {QStringLiteral("chunk-seconds"), QStringLiteral("Chunk length in seconds (default: the settings)."),
         QStringLiteral("S")},
        {QStringLiteral("no-screen"), QStringLiteral("Do not record the screen.")},
        {QStringLiteral("no-audio"), QStringLiteral("Do not record microphone and system audio.")},
        {QStringLiteral("fps"), QStringLiteral("Screen frame rate."), QStringLiteral("N")},
        {QStringLiteral("codec"), QStringLiteral("h264 or hevc."), QStringLiteral("CODEC")},
        {QStringLiteral("max-size"), QStringLiteral("Largest capture size, e.g. 640x360."),
         QStringLiteral("WxH")},
        {QStringLiteral("display"), QStringLiteral("Display id to record."), QStringLiteral("ID")},
    });
    parser.process(app);

    Options options;
    bool ok = true;
    if (parser.isSet(QStringLiteral("seconds")))
        options.seconds = parser.value(QStringLiteral("seconds")).toInt(&ok);
    if (ok && parser.isSet(QStringLiteral("chunk-seconds")))
        options.chunkSeconds = parser.value(QStringLiteral("chunk-seconds")).toInt(&ok);
    if (ok && parser.isSet(QStringLiteral("fps")))
        options.fps = parser.value(QStringLiteral("fps")).toInt(&ok);
    if (ok && parser.isSet(QStringLiteral("codec"))) {
        options.codec = videoCodecFromRawValue(parser.value(QStringLiteral("codec")));
        ok = options.codec.has_value();
    }
    if (ok && parser.isSet(QStringLiteral("max-size"))) {
        const QStringList parts = parser.value(QStringLiteral("max-size")).split(QLatin1Char('x'));
        bool okW = false, okH = false;
        if (parts.size() == 2)
            options.maxSize = QSize(parts[0].toInt(&okW), parts[1].toInt(&okH));
        ok = okW && okH;
    }
    if (parser.isSet(QStringLiteral("display")))
        options.display = parser.value(QStringLiteral("display"));
    options.screen = !parser.isSet(QStringLiteral("no-screen"));
    options.audio = !parser.isSet(QStringLiteral("no-audio"));
    if (!ok || options.seconds < 0 || (options.chunkSeconds && *options.chunkSeconds <= 0) ||
        (options.fps && *options.fps <= 0)) {
        QTextStream(stderr) << "quelton-record: invalid arguments (see --help)\n";
        return std::nullopt;
    }
    return options;
}

void printRows(const QList<RecordingSegment> &rows)
{
    QTextStream out(stdout);
    out << "id\tdisplay\tstart\tend\tseconds\tbytes\tfile\n";
    for (const RecordingSegment &row : rows) {
        out << row.id << '\t' << row.displayID << '\t' << row.startTime.toString(Qt::ISODateWithMs) << '\t'
            << row.endTime.toString(Qt::ISODateWithMs) << '\t'
            << QString::number(row.startTime.msecsTo(row.endTime) / 1000.0, 'f', 3) << '\t' << row.fileSize
            << '\t' << row.filePath << '\n';
    }
    out << "rows: " << rows.size() << '\n';
    out.flush();
}

QCoro::Task<int> record(RecordingManager &manager, const Options &options, QSocketNotifier &signalNotifier)
{
    co_await manager.launchPipeline();
    const QDateTime begin = QDateTime::currentDateTimeUtc();
    if (options.screen)
        co_await manager.startRecording();
    if (options.audio)
        co_await manager.startAudioRecording();
    if ((options.screen && !manager.isRecording()) || (options.audio && !manager.isRecordingAudio())) {
        QTextStream(stderr) << "quelton-record: recording did not start: " << manager.errorDescription()
                            << '\n';
    }
    QTextStream(stdout) << "recording" << Qt::endl;

    QTimer until;
    until.setSingleShot(true);
    until.start(std::chrono::seconds(options.seconds));
    QEventLoop wait;
    QObject::connect(&until, &QTimer::timeout, &wait, &QEventLoop::quit);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &wait, &QEventLoop::quit);
    wait.exec();

    const bool complete = manager.stopAllAndWait();
    if (!complete)
        QTextStream(stderr) << "quelton-record: stopping took longer than the quit allows\n";
    const QDateTime end = QDateTime::currentDateTimeUtc();
    const QList<RecordingSegment> rows =
        co_await manager.databaseManager()->fetchRecordingsInRange(begin, end);
    printRows(rows);
    co_return manager.errorDescription().isEmpty() ? 0 : 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quelton"));
    QCoreApplication::setApplicationName(QStringLiteral("Quelton"));
    const std::optional<Options> options = parseOptions(app);
    if (!options)
        return 64;

    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return 70;
    QSocketNotifier signalNotifier(g_signalPipe[0], QSocketNotifier::Read);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);

    RecordingSettings settings = RecordingSettings::load();
    if (options->fps)
        settings.frameRate = *options->fps;
    if (options->codec)
        settings.codec = *options->codec;
    if (options->maxSize) {
        settings.maxResolutionWidth = options->maxSize->width();
        settings.maxResolutionHeight = options->maxSize->height();
    }
    if (options->display)
        settings.targetDisplayID = *options->display;

    RecordingManager manager(settings);
    if (options->chunkSeconds)
        manager.setChunkIntervalOverride(std::chrono::seconds(*options->chunkSeconds));

    int exitCode = 0;
    QCoro::connect(record(manager, *options, signalNotifier), &app, [&](int code) {
        exitCode = code;
        QCoreApplication::exit(code);
    });
    app.exec();
    return exitCode;
}
