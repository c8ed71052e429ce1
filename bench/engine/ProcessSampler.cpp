#include "ProcessSampler.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <ctime>
#include <unistd.h>

namespace {

double seconds(const timespec &time)
{
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

QByteArray readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// utime and stime from a /proc stat line. The name field may hold spaces and
// parentheses, so the fields are counted from the last ')'.
long cpuTicksOf(const QByteArray &stat)
{
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // After the name: state(0) ppid … utime is field 14 of the line, so 11 here.
    constexpr int kUtime = 11;
    constexpr int kStime = 12;
    if (fields.size() <= kStime)
        return -1;
    return fields[kUtime].toLong() + fields[kStime].toLong();
}

long voluntarySwitchesOf(const QByteArray &status)
{
    static const QByteArray key = "voluntary_ctxt_switches:";
    for (const QByteArray &line : status.split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().toLong();
    }
    return -1;
}

} // namespace

ProcessSampler::ProcessSampler(pid_t pid) : m_pid(pid) {}

ProcessSampler::Snapshot ProcessSampler::take() const
{
    Snapshot snapshot;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    snapshot.wallSeconds = seconds(now);
    clockid_t processClock{};
    timespec cpu{};
    if (clock_getcpuclockid(m_pid, &processClock) != 0 || clock_gettime(processClock, &cpu) != 0)
        return snapshot;
    snapshot.cpuSeconds = seconds(cpu);

    const QString tasks = QStringLiteral("/proc/%1/task").arg(m_pid);
    for (const QString &entry : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString folder = tasks + QLatin1Char('/') + entry;
        Thread thread;
        thread.name = QString::fromUtf8(readSmallFile(folder + QStringLiteral("/comm")).trimmed());
        thread.cpuTicks = cpuTicksOf(readSmallFile(folder + QStringLiteral("/stat")));
        thread.voluntarySwitches = voluntarySwitchesOf(readSmallFile(folder + QStringLiteral("/status")));
        if (thread.cpuTicks >= 0 && thread.voluntarySwitches >= 0)
            snapshot.threads.emplace(pid_t(entry.toInt()), thread);
    }
    // Threads nobody named carry the process's name; the first one is the
    // main (for Qt programs the GUI) thread.
    if (const auto main = snapshot.threads.find(m_pid); main != snapshot.threads.end()) {
        const QString processName = main->second.name;
        for (auto &[tid, thread] : snapshot.threads) {
            if (tid == m_pid)
                thread.name = QStringLiteral("main thread");
            else if (thread.name == processName)
                thread.name = QStringLiteral("(unnamed)");
        }
    }
    snapshot.valid = !snapshot.threads.empty();
    return snapshot;
}

ProcessSampler::Window ProcessSampler::between(const Snapshot &first, const Snapshot &second)
{
    Window window;
    window.seconds = second.wallSeconds - first.wallSeconds;
    if (!first.valid || !second.valid || window.seconds <= 0)
        return window;
    window.valid = true;
    window.percent = 100.0 * (second.cpuSeconds - first.cpuSeconds) / window.seconds;

    const double tickSeconds = 1.0 / double(sysconf(_SC_CLK_TCK));
    std::map<QString, ThreadCost> byName;
    long switches = 0;
    for (const auto &[tid, thread] : second.threads) {
        // A thread born inside the window counts from zero.
        const auto before = first.threads.find(tid);
        const long ticks = thread.cpuTicks - (before != first.threads.end() ? before->second.cpuTicks : 0);
        const long sleeps =
            thread.voluntarySwitches - (before != first.threads.end() ? before->second.voluntarySwitches : 0);
        ThreadCost &cost = byName[thread.name];
        cost.name = thread.name;
        ++cost.count;
        cost.percent += 100.0 * double(ticks) * tickSeconds / window.seconds;
        cost.wakeupsPerSecond += double(sleeps) / window.seconds;
        switches += sleeps;
    }
    window.wakeupsPerSecond = double(switches) / window.seconds;
    for (auto &[name, cost] : byName)
        window.threads.push_back(cost);
    std::sort(window.threads.begin(), window.threads.end(), [](const ThreadCost &a, const ThreadCost &b) {
        return a.percent != b.percent ? a.percent > b.percent : a.wakeupsPerSecond > b.wakeupsPerSecond;
    });
    return window;
}
