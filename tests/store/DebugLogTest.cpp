#include "store/DebugLog.h"
#include "core/AppPaths.h"
#include "core/Preferences.h"
#include "support/StoreTestSupport.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using namespace quelton;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

QByteArray readLog()
{
    QFile file(AppPaths::logFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each test writes its own log file (its own data folder), so they pass in any order.
class DebugLog : public testing::Test
{
protected:
    void SetUp() override
    {
        m_previous = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(test::scratchDir()));
    }
    void TearDown() override
    {
        flushDebugLog();
        setDiagnosticsLoggingEnabled(false);
        qputenv("XDG_DATA_HOME", m_previous);
    }

private:
    QByteArray m_previous;
};

} // namespace

TEST_F(DebugLog, WritesNothingWhileSwitchedOff)
{
    setDiagnosticsLoggingEnabled(false);
    EXPECT_FALSE(Preferences::instance().boolValue(DiagnosticsLoggingPreferenceKey, true));
    CaptureStdout();
    debugLog(QStringLiteral("quiet"));
    flushDebugLog();
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_FALSE(QFile::exists(AppPaths::logFilePath()));
}

TEST_F(DebugLog, AppendsTimeStampedLinesToAPrivateFile)
{
    setDiagnosticsLoggingEnabled(true);
    EXPECT_TRUE(diagnosticsLoggingEnabled());
    EXPECT_TRUE(Preferences::instance().boolValue(DiagnosticsLoggingPreferenceKey));
    CaptureStdout();
    debugLog(QStringLiteral("first"));
    flushDebugLog();
    debugLog(QStringLiteral("second"));
    flushDebugLog();
    const QString printed = QString::fromStdString(GetCapturedStdout());
    EXPECT_EQ(printed.count(QStringLiteral("📝 LOG FILE PATH: ") + AppPaths::logFilePath()), 1)
        << qPrintable(printed);

    const QString log = QString::fromUtf8(readLog());
    const QRegularExpression line(
        QStringLiteral(R"(^\[[^\]]+\d{2}:\d{2}:\d{2}[^\]]*\] first\n\[[^\]]+\] second\n$)"));
    EXPECT_TRUE(line.match(log).hasMatch()) << qPrintable(log);
    EXPECT_EQ(test::unixMode(AppPaths::logFilePath()), 0600);
    EXPECT_EQ(test::unixMode(AppPaths::queltFolder()), 0700);

    // Lines from several threads arrive whole.
    CaptureStdout();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i)
                debugLog(QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(QString(200, u'x')));
        });
    }
    for (auto &thread : threads)
        thread.join();
    debugLogThreadInfo(QStringLiteral("test"));
    flushDebugLog();
    GetCapturedStdout();
    const QStringList lines = QString::fromUtf8(readLog()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2 + 4 * 50 + 1);
    const QRegularExpression whole(QStringLiteral(R"(^\[[^\]]+\] thread \d line \d+ x{200}$)"));
    for (int i = 2; i < lines.size() - 1; ++i)
        EXPECT_TRUE(whole.match(lines[i]).hasMatch()) << qPrintable(lines[i]);
    EXPECT_TRUE(lines.last().contains(QStringLiteral("] 🧵 [thread] test: isMain=true thread=")))
        << qPrintable(lines.last());
    EXPECT_TRUE(lines.last().contains(QStringLiteral(" qos=")));
    setDiagnosticsLoggingEnabled(false);
}

TEST_F(DebugLog, AnExistingLooseFileIsTightened)
{
    QFile file(AppPaths::logFilePath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
    setDiagnosticsLoggingEnabled(true);
    CaptureStdout();
    debugLog(QStringLiteral("tighten"));
    flushDebugLog();
    GetCapturedStdout();
    setDiagnosticsLoggingEnabled(false);
    EXPECT_EQ(test::unixMode(AppPaths::logFilePath()), 0600);
}

TEST_F(DebugLog, VersionStringComesFromTheBuild)
{
    const QString version = appVersionString();
    EXPECT_FALSE(version.isEmpty());
    EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d+\.\d+\.\d+)")).match(version).hasMatch());
}
