#include "DevBackend.h"

#include "support/TestSupport.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrlQuery>

namespace quelton::test {

namespace {

QByteArray fetch(QNetworkAccessManager &network, QNetworkReply *reply, QUrl *location = nullptr)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    if (location)
        *location = reply->header(QNetworkRequest::LocationHeader).toUrl();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    Q_UNUSED(network);
    return body;
}

} // namespace

DevBackend::DevBackend(Options options)
    : m_configPath(scratchDir() + QStringLiteral("/remote_config.json")),
      m_process(std::make_unique<QProcess>())
{
    setRemoteConfig(options.remoteConfigJson);
    QStringList arguments{sourceDir() + QStringLiteral("/tools/dev-backend/dev_backend.py"),
                          QStringLiteral("--port"),
                          QStringLiteral("0"),
                          QStringLiteral("--quiet"),
                          QStringLiteral("--remote-config"),
                          m_configPath,
                          QStringLiteral("--token-lifetime"),
                          QString::number(options.tokenLifetimeSeconds)};
    if (!options.key.isEmpty())
        arguments << QStringLiteral("--key") << options.key;
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The system interpreter starts faster than a version-manager shim that
    // may come first on PATH; a slow start under load must not fail a test.
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    m_process->start(python, arguments);
    if (!m_process->waitForStarted(5000))
        return;
    static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
    waitUntil([&] { return m_process->canReadLine() || m_process->state() != QProcess::Running; },
              std::chrono::seconds(30));
    const auto match = listening.match(QString::fromUtf8(m_process->readLine()));
    if (match.hasMatch())
        m_url = QUrl(match.captured(1));
}

DevBackend::~DevBackend()
{
    stop();
}

void DevBackend::stop()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
}

void DevBackend::setRemoteConfig(const QString &content)
{
    QFile file(m_configPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content.toUtf8());
}

QUrl DevBackend::answerSignInPage(const QUrl &authorizeUrl, bool approve)
{
    QNetworkAccessManager network;
    network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    const QString page = QString::fromUtf8(fetch(network, network.get(QNetworkRequest(authorizeUrl))));
    static const QRegularExpression requestField(QStringLiteral("name=\"request\" value=\"([^\"]+)\""));
    const auto match = requestField.match(page);
    if (!match.hasMatch())
        return {};

    QUrl decide = authorizeUrl;
    decide.setPath(QStringLiteral("/auth/v1/authorize/decide"));
    decide.setQuery(QString());
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("request"), match.captured(1));
    form.addQueryItem(QStringLiteral("decision"),
                      approve ? QStringLiteral("approve") : QStringLiteral("deny"));
    QNetworkRequest request(decide);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QStringLiteral("application/x-www-form-urlencoded"));
    QUrl location;
    fetch(network, network.post(request, form.query(QUrl::FullyEncoded).toUtf8()), &location);
    return location;
}

} // namespace quelton::test
