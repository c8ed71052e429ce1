#include "platform/backend/AppConfigManager.h"
#include "DevBackend.h"
#include "platform/backend/BackendClient.h"
#include "platform/backend/SessionStore.h"
#include "support/AwaitTask.h"
#include "support/TestSupport.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace quelton;
using test::DevBackend;

namespace {

QString row(const char *minVersion, const char *latest = "\"9.9.9\"",
            const char *url = "\"https://quelton.local/get\"")
{
    return QStringLiteral(R"({"platform":"linux","min_version":%1,"latest_version":%2,"update_url":%3})")
        .arg(QString::fromLatin1(minVersion), QString::fromLatin1(latest), QString::fromLatin1(url));
}

// Captures what the code under test prints to the standard output.
class StdoutCapture
{
public:
    StdoutCapture() : m_file(std::tmpfile())
    {
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        ::dup2(::fileno(m_file), STDOUT_FILENO);
    }
    ~StdoutCapture() { finish(); }
    QString finish()
    {
        if (m_saved >= 0) {
            std::fflush(stdout);
            ::dup2(m_saved, STDOUT_FILENO);
            ::close(m_saved);
            m_saved = -1;
            std::rewind(m_file);
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0)
                m_text += QString::fromUtf8(buffer, qsizetype(n));
            std::fclose(m_file);
        }
        return m_text;
    }

private:
    std::FILE *m_file;
    int m_saved = -1;
    QString m_text;
};

} // namespace

TEST(AppConfigManager, VersionOrderComparesDigitRunsByValue)
{
    struct Case
    {
        const char *a;
        const char *b;
        int expected;
    };
    const Case cases[] = {
        {"1.9", "1.10", -1},         {"2.0", "10.0", -1},
        {"1.2", "1.2.0", -1},        {"1.2.3", "1.2.3", 0},
        {"1.10", "1.9", 1},          {"1.0", "", 1},
        {"1.0", "a1", -1},           {"1.02", "1.2", 0},
        {"0.1.0", "0.1.0-beta", -1}, {"99999999999999999999.1", "99999999999999999998.9", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppConfigManager::compareVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)),
                  c.expected)
            << c.a << " vs " << c.b;
}

TEST(AppConfigManager, GateFollowsTheFirstRowForThisPlatform)
{
    DevBackend backend;
    BackendClient client(backend.url(), QString(), std::make_unique<MemorySessionStore>());
    struct Case
    {
        QString rows;
        const char *current;
        bool required;
    };
    const QList<Case> cases = {
        {QStringLiteral("[%1]").arg(row("\"1.3.0\"")), "1.2.9", true},
        {QStringLiteral("[%1]").arg(row("\"1.2.3\"")), "1.2.3", false},
        {QStringLiteral("[%1]").arg(row("\"1.2.0\"")), "1.2", true},
        {QStringLiteral("[%1]").arg(row("\"1.9\"")), "1.10", false},
        {QStringLiteral("[%1]").arg(row("\"\"")), "0.1.0", false},
        {QStringLiteral("[%1]").arg(row("\"beta\"")), "0.1.0", true},
        {QStringLiteral("[%1,%2]").arg(row("\"0.0.1\""), row("\"5.0\"")), "1.0", false},
    };
    for (const Case &c : cases) {
        backend.setRemoteConfig(c.rows);
        AppConfigManager config(&client, QString::fromLatin1(c.current));
        test::awaitTask(config.checkVersion());
        EXPECT_EQ(config.isUpdateRequired(), c.required) << c.rows.toStdString() << " current " << c.current;
        EXPECT_EQ(config.latestVersion(), QStringLiteral("9.9.9"));
        EXPECT_EQ(config.updateURL(), QUrl(QStringLiteral("https://quelton.local/get")));
    }
}

TEST(AppConfigManager, EveryFailureLeavesTheGateOpen)
{
    DevBackend backend;
    BackendClient client(backend.url(), QString(), std::make_unique<MemorySessionStore>());
    const QStringList failures = {
        QStringLiteral("not json"),                                      // the service fails
        QStringLiteral("[%1]").arg(row("\"9.0\"", "\"9.9.9\"", "null")), // a row that does not decode
        QStringLiteral("[%1]").arg(row("9")),                            // a number, not text
        QStringLiteral(R"({"platform":"linux"})"),                       // not a list
    };
    for (const QString &content : failures) {
        backend.setRemoteConfig(content);
        AppConfigManager config(&client, QStringLiteral("1.0"));
        int notified = 0;
        QObject::connect(&config, &AppConfigManager::isUpdateRequiredChanged, [&] { ++notified; });
        StdoutCapture out;
        test::awaitTask(config.checkVersion());
        EXPECT_TRUE(out.finish().contains(QStringLiteral("❌ Failed to fetch remote config: ")))
            << content.toStdString();
        EXPECT_FALSE(config.isUpdateRequired());
        EXPECT_EQ(notified, 1);
        EXPECT_TRUE(config.latestVersion().isNull());
    }

    // No row for this platform: nothing changes, the line names the platform.
    backend.setRemoteConfig(QStringLiteral(
        R"([{"platform":"macos","min_version":"99","latest_version":"99","update_url":"https://x"}])"));
    {
        AppConfigManager config(&client, QStringLiteral("1.0"));
        StdoutCapture out;
        test::awaitTask(config.checkVersion());
        EXPECT_TRUE(
            out.finish().contains(QStringLiteral("ℹ️ AppConfigManager: No record found for platform "
                                                 "'linux'. Check RLS or if the record exists.")));
        EXPECT_FALSE(config.isUpdateRequired());
    }

    // The server is gone.
    backend.stop();
    AppConfigManager config(&client, QStringLiteral("0.0.1"));
    test::awaitTask(config.checkVersion());
    EXPECT_FALSE(config.isUpdateRequired());
}

TEST(AppConfigManager, PrintsTheRowAndTheVerdict)
{
    DevBackend backend;
    backend.setRemoteConfig(QStringLiteral("[%1]").arg(row("\"2.0\"", "\"2.1\"", "\"not a url at all ::\"")));
    BackendClient client(backend.url(), QString(), std::make_unique<MemorySessionStore>());
    AppConfigManager config(&client, QStringLiteral("1.5"));
    StdoutCapture out;
    test::awaitTask(config.checkVersion());
    const QString text = out.finish();
    EXPECT_TRUE(text.contains(
        QStringLiteral("ℹ️ AppConfigManager: Checking version. Current app version: 1.5\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("ℹ️ AppConfigManager: Received response with 1 records\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("ℹ️ AppConfigManager: remote_config (min: 2.0, latest: 2.1, "
                                             "url: not a url at all ::) [supabase: %1]")
                                  .arg(backend.url().toString())));
    EXPECT_TRUE(text.contains(QStringLiteral("⚠️ Hard Update Required: 1.5 < 2.0\n")));
    EXPECT_TRUE(config.isUpdateRequired());
    EXPECT_FALSE(config.updateURL().isValid());
}

TEST(AppConfigManager, OnlyHttpsUpdateAddressesAreOpened)
{
    EXPECT_TRUE(
        AppConfigManager::isOpenableUpdateUrl(QUrl(QStringLiteral("https://quelton.local/download"))));
    for (const char *url : {"http://quelton.local/download", "file:///etc/passwd", "javascript:alert(1)", "",
                            "quelton://login-callback", "https://"})
        EXPECT_FALSE(AppConfigManager::isOpenableUpdateUrl(QUrl(QString::fromLatin1(url)))) << url;
}
