// Quelton's program entry: the application object, the delegate that runs
// everything else, and SIGTERM/SIGINT as a regular quit.
#include "app/AppDelegate.h"
#include "core/ProcessHeap.h"
#include "platform/ocr/OpenMpLimit.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop like a regular quit, so the normal
// shutdown path runs.
void quitOnTerminationSignals(QApplication &app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        [[maybe_unused]] auto n = ::read(g_signalPipe[0], &byte, 1);
        app.quit();
    });
    std::signal(SIGTERM, onTerminationSignal);
    std::signal(SIGINT, onTerminationSignal);
}

} // namespace

int main(int argc, char **argv)
{
    quelton::ensureSingleThreadedOpenMp(argv);
    quelton::ProcessHeap::configureForLongRun();
    // Everything Quelton writes is the user's private record: files 0600 and
    // folders 0700 from the moment they are made, whatever creates them
    // (SQLite, FFmpeg, Qt).
    ::umask(077);
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quelton"));
    QApplication::setApplicationName(QStringLiteral("Quelton"));
    QApplication::setApplicationDisplayName(QStringLiteral("Quelton"));
    QApplication::setDesktopFileName(QStringLiteral("quelton"));
    QApplication::setQuitOnLastWindowClosed(false);
    quitOnTerminationSignals(app);

    // The one argument: a launcher action or a quelton:// address.
    const QString argument = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    quelton::AppDelegate delegate;
    if (!delegate.applicationDidFinishLaunching(argument))
        return 0;
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     &quelton::AppDelegate::applicationWillTerminate);
    return app.exec();
}
