#pragma once

#include <QProcess>
#include <QStringList>
#include <QUrl>

#include <memory>

namespace quelton::test {

// tools/dev-backend started on a free loopback port for one test, stopped
// (by its own pid) when the object goes away.
class DevBackend
{
public:
    struct Options
    {
        QString remoteConfigJson = QStringLiteral(
            R"([{"platform":"linux","min_version":"0.0.1","latest_version":"0.1.0","update_url":"https://quelton.local/download"}])");
        int tokenLifetimeSeconds = 3600;
        QString key;
    };

    explicit DevBackend(Options options);
    DevBackend() : DevBackend(Options()) {}
    ~DevBackend();

    QUrl url() const { return m_url; }
    bool isRunning() const { return m_url.isValid(); }
    // Replaces the rows the server returns for "remote_config" (raw file
    // content, so tests can write broken JSON too).
    void setRemoteConfig(const QString &content);
    void stop();

    // What a browser does with the sign-in page: loads it, presses "Sign in"
    // (or "Cancel") and returns the app address it is redirected to.
    static QUrl answerSignInPage(const QUrl &authorizeUrl, bool approve);

private:
    QString m_configPath;
    std::unique_ptr<QProcess> m_process;
    QUrl m_url;
};

} // namespace quelton::test
