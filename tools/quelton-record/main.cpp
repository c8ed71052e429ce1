// quelton-record: starts the recording engine headless (no tray, no
// windows), records the screen and/or the audio for a given time, stops as
// the application does on quit, and prints the rows it saved.
//
//   quelton-record [--seconds N | --minutes M] [--chunk-seconds S] [--no-screen] [--no-audio]
//                  [--fps N] [--codec h264|hevc] [--max-size WxH] [--display ID]
//
// SIGINT and SIGTERM end the recording early, with the same quit stop.
//
// Standard output holds only the results ("recording" once recording runs,
// then the saved rows); every error the engine publishes and the reason for
// a non-zero exit status go to standard error. Exit status: 0 success,
// 2 an engine error, 64 bad arguments, 70 an internal failure.
#include "core/AppPaths.h"
#include "core/ProcessHeap.h"
#include "platform/desktop/PermissionProbes.h"
#include "platform/ocr/OpenMpLimit.h"
#include "recording/RecordingManager.h"
#include "store/ByteCountFormat.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "store/RecordingSettings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSize>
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

QTextStream &errors()
{
    static QTextStream stream(stderr);
    return stream;
}

QString helpDescription()
{
    const RecordingSettings defaults;
    const RecordingSettings current = RecordingSettings::load();
    return QStringLiteral(
               "Records with the Quelton engine and prints the saved rows.\n\n"
               "Data goes to %1: the database db.sqlite3 and the chunk files in recordings/.\n"
               "Settings come from the app's preferences; options below override them for this run.\n"
               "Defaults: %2 frame(s) per second, %3, capture at most %4x%5, %6-minute chunks, "
               "storage cap %7 (now: %8 fps, %9, %10-minute chunks, cap %11).")
        .arg(AppPaths::queltFolder())
        .arg(defaults.frameRate)
        .arg(rawValue(defaults.codec))
        .arg(defaults.maxResolutionWidth)
        .arg(defaults.maxResolutionHeight)
        .arg(defaults.chunkDurationMinutes)
        .arg(formatByteCount(defaults.storageCap))
        .arg(current.frameRate)
        .arg(rawValue(current.codec))
        .arg(current.chunkDurationMinutes)
        .arg(formatByteCount(current.storageCap));
}

std::optional<Options> parseOptions(const QCoreApplication &app)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(helpDescription());
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("seconds"), QStringLiteral("How long to record (default 10)."), QStringLiteral("N")},
        {QStringLiteral("minutes"), QStringLiteral("How long to record, in minutes (long runs)."),
         QStringLiteral("M")},
        {QStringLiteral("chunk-seconds"), QStringLiteral("Chunk length in seconds (default: the settings)."),
         QStringLiteral("S")},
        {QStringLiteral("no-screen"), QStringLiteral("Do not record the screen.")},
        {QStringLiteral("no-audio"), QStringLiteral("Do not record microphone and system audio.")},
        {QStringLiteral("fps"), QStringLiteral("Screen frame rate (default: the settings)."),
         QStringLiteral("N")},
        {QStringLiteral("codec"), QStringLiteral("h264 or hevc (default: the settings)."),
         QStringLiteral("CODEC")},
        {QStringLiteral("max-size"),
         QStringLiteral("Largest capture size, e.g. 640x360 (default: the settings)."),
         QStringLiteral("WxH")},
        {QStringLiteral("display"),
         QStringLiteral(
             "Display id to record (default: the settings' display, else the first); an unknown id "
             "is refused with the list of displays."),
         QStringLiteral("ID")},
    });
    parser.process(app);

    Options options;
    bool ok = true;
    if (parser.isSet(QStringLiteral("seconds")))
        options.seconds = parser.value(QStringLiteral("seconds")).toInt(&ok);
    if (ok && parser.isSet(QStringLiteral("minutes")))
        options.seconds = parser.value(QStringLiteral("minutes")).toInt(&ok) * 60;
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
        errors() << "quelton-record: invalid arguments (see --help)" << Qt::endl;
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

// An unknown --display is refused with the displays there are.
bool checkDisplay(const std::optional<QString> &wanted)
{
    if (!wanted)
        return true;
    const QList<DisplayInfo> displays = desktop::PermissionProbes::availableDisplays();
    for (const DisplayInfo &display : displays) {
        if (display.id == *wanted)
            return true;
    }
    errors() << "quelton-record: no display " << *wanted << "; displays:";
    if (displays.isEmpty())
        errors() << " none";
    for (const DisplayInfo &display : displays)
        errors() << "\n  " << display.id << "  " << display.name << " (" << display.width << 'x'
                 << display.height << ')';
    errors() << Qt::endl;
    return false;
}

QCoro::Task<int> record(RecordingManager &manager, const Options &options, QSocketNotifier &signalNotifier)
{
    co_await manager.launchPipeline();
    const QDateTime begin = QDateTime::currentDateTimeUtc();
    if (options.screen)
        co_await manager.startRecording();
    if (options.audio)
        co_await manager.startAudioRecording();
    const bool screenMissing = options.screen && !manager.isRecording();
    const bool audioMissing = options.audio && !manager.isRecordingAudio();
    if (screenMissing || audioMissing) {
        const QString reason = manager.errorDescription().isEmpty()
                                   ? QStringLiteral("no reason was given (see the diagnostic log)")
                                   : manager.errorDescription();
        errors() << "quelton-record: " << (screenMissing ? "screen" : "audio")
                 << " recording did not start: " << reason << Qt::endl;
        manager.stopAllAndWait();
        errors() << "quelton-record: exit status 2: recording did not start" << Qt::endl;
        co_return 2;
    }
    QTextStream(stdout) << "recording" << Qt::endl;

    QTimer until;
    until.setSingleShot(true);
    until.start(std::chrono::seconds(options.seconds));
    QEventLoop wait;
    QObject::connect(&until, &QTimer::timeout, &wait, &QEventLoop::quit);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &wait, &QEventLoop::quit);
    // Recording that stopped by itself (a lost X server, a full disk) ends the run.
    QObject::connect(&manager, &RecordingManager::isAnyRecordingChanged, &wait, [&] {
        if (!manager.isAnyRecording())
            wait.quit();
    });
    wait.exec();

    const bool complete = manager.stopAllAndWait();
    if (!complete)
        errors() << "quelton-record: stopping took longer than the quit allows" << Qt::endl;
    const QDateTime end = QDateTime::currentDateTimeUtc();
    const QList<RecordingSegment> rows =
        co_await manager.databaseManager()->fetchRecordingsInRange(begin, end);
    printRows(rows);
    if (manager.errorDescription().isEmpty())
        co_return 0;
    errors() << "quelton-record: exit status 2: " << manager.errorDescription() << Qt::endl;
    co_return 2;
}

} // namespace

int main(int argc, char **argv)
{
    quelton::ensureSingleThreadedOpenMp(argv);
    ProcessHeap::configureForLongRun();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quelton"));
    QCoreApplication::setApplicationName(QStringLiteral("Quelton"));
    keepStandardOutputForResults();
    const std::optional<Options> options = parseOptions(app);
    if (!options)
        return 64;
    if (options->screen && !checkDisplay(options->display))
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
    // Every error the engine publishes, as it happens.
    QObject::connect(&manager, &RecordingManager::errorChanged, &manager, [&manager] {
        if (!manager.errorDescription().isEmpty())
            errors() << "quelton-record: error: " << manager.errorDescription() << Qt::endl;
    });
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
