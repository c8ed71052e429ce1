#pragma once

#include <string>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace quelton::test {

// Spins the event loop until `done` returns true or `timeout` passes.
// Returns the last value of `done`.
bool waitUntil(const std::function<bool()> &done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Waits for a future while the event loop keeps running (queued calls back to
// this thread are delivered), then returns its result. Rethrows its exception.
// A future still running after `timeout` fails the test: std::runtime_error
// with a message, which the test framework reports.
template <typename T> T await(QFuture<T> future, std::chrono::milliseconds timeout = std::chrono::seconds(30))
{
    if (!waitUntil([&] { return future.isFinished(); }, timeout))
        throw std::runtime_error("the future did not finish within " + std::to_string(timeout.count()) +
                                 " ms");
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();
    } else {
        return future.result();
    }
}

// The folder of the source tree (for scripts and checked-in fixtures).
QString sourceDir();

// A fresh folder for one test's files, removed when the process ends.
QString scratchDir();
// The same, as a path for code without Qt.
std::filesystem::path scratchPath();
// A path named `name` in one scratch folder shared by the whole process.
QString scratchFile(const QString &name);

// ffprobe's view of a media file: `ffprobe -v error -of csv=p=0` with the
// given arguments (e.g. "-select_streams", "v:0", "-show_entries",
// "packet=pts_time"). `clean` when it ran, ended with 0 and printed no error;
// `lines` holds its output lines without blanks.
struct FfprobeOutput
{
    bool clean = false;
    QList<QByteArray> lines;
};
FfprobeOutput ffprobe(const QString &path, const QStringList &arguments);

// Standard output redirected into a pipe for the object's lifetime, so a test
// can wait for a printed line (test::waitUntil) as soon as it is written.
class StandardOutputWatch
{
public:
    StandardOutputWatch();
    ~StandardOutputWatch();
    StandardOutputWatch(const StandardOutputWatch &) = delete;
    StandardOutputWatch &operator=(const StandardOutputWatch &) = delete;

    // Reads what was printed so far; true when `text` is in it.
    bool contains(const char *text);
    const std::string &text() const { return m_text; }

private:
    int m_saved = -1;
    int m_read = -1;
    std::string m_text;
};

} // namespace quelton::test
