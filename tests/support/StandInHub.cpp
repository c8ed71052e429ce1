#include "StandInHub.h"

#include "TestSupport.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>

namespace quelton::test {

namespace {

QByteArray fetch(QNetworkReply *reply)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return body;
}

QUrl readAddress(QProcess &process, const QString &prefix)
{
    waitUntil([&] { return process.canReadLine() || process.state() != QProcess::Running; },
              std::chrono::seconds(30));
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    if (!line.startsWith(prefix))
        return {};
    return QUrl(line.mid(prefix.size()));
}

} // namespace

StandInHub::StandInHub(Options options) : m_process(std::make_unique<QProcess>())
{
    const QStringList arguments{sourceDir() + QStringLiteral("/tools/model-hub/stand_in_hub.py"),
                                QStringLiteral("--root"),
                                options.root,
                                QStringLiteral("--page-size"),
                                QString::number(options.pageSize),
                                QStringLiteral("--lfs-min-size"),
                                QString::number(options.lfsMinSize),
                                QStringLiteral("--token"),
                                options.token};
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                               ? QStringLiteral("/usr/bin/python3")
                               : QStringLiteral("python3");
    m_process->start(python, arguments);
    if (!m_process->waitForStarted(5000))
        return;
    const QUrl hub = readAddress(*m_process, QStringLiteral("listening on "));
    const QUrl storage = readAddress(*m_process, QStringLiteral("storage on "));
    if (hub.isValid() && storage.isValid()) {
        m_url = hub;
        m_storageUrl = storage;
    }
}

StandInHub::~StandInHub()
{
    stop();
}

void StandInHub::stop()
{
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(3000)) {
            m_process->kill();
            m_process->waitForFinished(3000);
        }
    }
}

bool StandInHub::setFaults(const QJsonObject &faults)
{
    QNetworkAccessManager network;
    QNetworkRequest request(m_url.resolved(QUrl(QStringLiteral("__faults"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray body = QJsonDocument(faults).toJson(QJsonDocument::Compact);
    return QJsonDocument::fromJson(fetch(network.post(request, body)))
        .object()
        .value(QLatin1String("ok"))
        .toBool();
}

QJsonArray StandInHub::requestLog()
{
    QNetworkAccessManager network;
    return QJsonDocument::fromJson(
               fetch(network.get(QNetworkRequest(m_url.resolved(QUrl(QStringLiteral("__log")))))))
        .array();
}

} // namespace quelton::test
