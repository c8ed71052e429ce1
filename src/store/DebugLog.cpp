#include "DebugLog.h"

#include "core/AppPaths.h"
#include "core/Preferences.h"
#include "core/SerialQueue.h"
#include "core/Version.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace quelton {

namespace {

enum FlagState : int
{
    Unset = 0,
    Off = 1,
    On = 2
};

std::atomic<int> g_diagnosticsFlag{Unset};

// The file logger's queue, made on first use. It is taken down while the
// application object is destroyed (a thread joined during static destruction
// would hang); lines logged after that are written on the caller's thread.
std::mutex g_queueMutex; // guards g_queue and g_queueShutDown
std::unique_ptr<SerialQueue> g_queue;
bool g_queueShutDown = false;

void shutDownFileLoggerQueue()
{
    std::unique_ptr<SerialQueue> queue;
    {
        std::lock_guard lock(g_queueMutex);
        queue = std::move(g_queue);
        g_queueShutDown = true;
    }
    queue.reset(); // drains the queue and joins its thread
}

// Runs `job` on the queue, or at once when the queue is gone.
void postToFileLogger(std::function<void()> job)
{
    {
        std::lock_guard lock(g_queueMutex);
        if (!g_queue && !g_queueShutDown && QCoreApplication::instance()) {
            g_queue = std::make_unique<SerialQueue>(QStringLiteral("com.quelt.filelogger"));
            qAddPostRoutine(shutDownFileLoggerQueue);
        }
        if (g_queue) {
            g_queue->post(std::move(job));
            return;
        }
    }
    static std::mutex fallbackMutex; // keeps lines whole without the queue
    std::lock_guard lock(fallbackMutex);
    job();
}

void initialiseFlagFromPreference()
{
    if (g_diagnosticsFlag.load(std::memory_order_acquire) != Unset)
        return;
    const QVariant stored = Preferences::instance().value(DiagnosticsLoggingPreferenceKey);
    // Only a real Bool turns logging on; QSettings hands back text for values
    // it read from disk, so "true"/"false" count as Bools too.
    bool enabled = false;
    if (stored.typeId() == QMetaType::Bool)
        enabled = stored.toBool();
    else if (stored.typeId() == QMetaType::QString)
        enabled = stored.toString() == QLatin1String("true");
    int expected = Unset;
    g_diagnosticsFlag.compare_exchange_strong(expected, enabled ? On : Off, std::memory_order_acq_rel);
}

// Short date and medium time (with seconds) in the user's locale.
QString timeStamp(const QDateTime &now)
{
    const QLocale locale = QLocale::system();
    QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    if (!timeFormat.contains(QLatin1String("ss"))) {
        const qsizetype minutes = timeFormat.indexOf(QLatin1String("mm"));
        if (minutes >= 0)
            timeFormat.insert(minutes + 2, QLatin1String(":ss"));
    }
    return locale.toString(now.date(), QLocale::ShortFormat) + QStringLiteral(", ") +
           locale.toString(now.time(), timeFormat);
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

void writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // an unwritable file loses the line silently
        written += n;
    }
}

// Set by tools whose standard output holds only their results.
std::atomic<bool> g_standardOutputForResults{false};

void writeToStandardOutput(const QByteArray &bytes)
{
    if (g_standardOutputForResults.load(std::memory_order_relaxed))
        return;
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

// Runs on the file logger's queue only.
void appendToLogFile(const QString &message, const QString &line)
{
    const QString folder = AppPaths::queltFolder(); // made 0700 when missing
    if (!QFileInfo(folder).isDir()) {
        printLine(QStringLiteral("[❌ FileLogger] Could not get ApplicationSupport directory"));
        printLine(message);
        return;
    }
    const QString path = AppPaths::logFilePath();
    // Announced once for each log file (in the app: once per run).
    static QString announcedPath; // the file logger's queue only
    if (announcedPath != path) {
        announcedPath = path;
        printLine(QStringLiteral("\n📝 LOG FILE PATH: ") + path + QStringLiteral("\n"));
    }
    const QByteArray encodedPath = QFile::encodeName(path);
    FileDescriptor fd(
        ::open(encodedPath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return;
    // The log may hold window titles: keep it to its owner even if an older
    // copy was made with looser rights.
    ::fchmod(fd.get(), S_IRUSR | S_IWUSR);
    writeAll(fd.get(), line.toUtf8());
}

} // namespace

bool diagnosticsLoggingEnabled()
{
    initialiseFlagFromPreference();
    return g_diagnosticsFlag.load(std::memory_order_acquire) == On;
}

void setDiagnosticsLoggingEnabled(bool enabled)
{
    initialiseFlagFromPreference();
    g_diagnosticsFlag.store(enabled ? On : Off, std::memory_order_release);
    Preferences::instance().setValue(DiagnosticsLoggingPreferenceKey, enabled);
}

void debugLog(const QString &message)
{
    if (!diagnosticsLoggingEnabled())
        return;
    const QString line = QStringLiteral("[") + timeStamp(QDateTime::currentDateTime()) +
                         QStringLiteral("] ") + message + u'\n';
    postToFileLogger([message, line] { appendToLogFile(message, line); });
    writeToStandardOutput(line.toUtf8());
}

void debugLogThreadInfo(const QString &label)
{
    QThread *thread = QThread::currentThread();
    const auto *app = QCoreApplication::instance();
    const bool isMain = app && app->thread() == thread;
    const QString name = thread->objectName().isEmpty() ? QStringLiteral("unnamed") : thread->objectName();
    const QString description =
        QStringLiteral("<QThread: 0x%1>{name = %2}").arg(reinterpret_cast<quintptr>(thread), 0, 16).arg(name);
    debugLog(QStringLiteral("🧵 [thread] ") + label + QStringLiteral(": isMain=") +
             (isMain ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(" thread=") +
             description + QStringLiteral(" qos=") + QString::number(static_cast<int>(thread->priority())));
}

void flushDebugLog()
{
    std::lock_guard lock(g_queueMutex);
    if (g_queue)
        g_queue->drain();
}

QString appVersionString()
{
    const QString version = QStringLiteral(QUELTON_VERSION_STRING);
    return version.isEmpty() ? QStringLiteral("0.0.0") : version;
}

void keepStandardOutputForResults()
{
    g_standardOutputForResults = true;
}

void printLine(const QString &line)
{
    if (g_standardOutputForResults.load(std::memory_order_relaxed)) {
        debugLog(line.trimmed()); // progress goes to the diagnostic log only
        return;
    }
    writeToStandardOutput((line + u'\n').toUtf8());
}

} // namespace quelton
