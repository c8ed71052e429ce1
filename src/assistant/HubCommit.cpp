#include "HubCommit.h"

#include "platform/hub/QueltHubDownloader.h"
#include "platform/hub/QueltHubDownloaderError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

namespace quelton {

namespace {

QString encodeSegments(const QString &text)
{
    QStringList parts = text.split(QLatin1Char('/'));
    for (auto &part : parts)
        part = QString::fromLatin1(QUrl::toPercentEncoding(part));
    return parts.join(QLatin1Char('/'));
}

} // namespace

QCoro::Task<QString> resolveHubCommit(QUrl baseUrl, QString repoId, QString revision, CancelToken cancel)
{
    using Error = QueltHubDownloaderError;
    if (!QueltHubDownloader::isValidRepositoryId(repoId))
        throw Error::invalidRepositoryID(repoId);
    const QUrl url = baseUrl.resolved(
        QUrl(QStringLiteral("api/models/%1/revision/%2")
                 .arg(encodeSegments(repoId), QString::fromLatin1(QUrl::toPercentEncoding(revision))),
             QUrl::StrictMode));
    if (!url.isValid())
        throw Error::invalidRepositoryID(repoId);
    if (!QueltHubDownloader::isAllowedAddress(url))
        throw Error(Error::Kind::UnsafeAddress,
                    QStringLiteral("Refusing to ask %1: only https is allowed.")
                        .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));

    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(60000);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        network.get(request), [](QNetworkReply *r) { r->deleteLater(); });
    QNetworkReply *raw = reply.get();
    QTimer cancelPoll;
    QObject::connect(&cancelPoll, &QTimer::timeout, raw, [raw, cancel] {
        if (cancel.isCancelled())
            raw->abort();
    });
    cancelPoll.start(50);
    co_await raw;
    cancelPoll.stop();
    if (cancel.isCancelled())
        throw Error::cancelled();
    const QVariant statusValue = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusValue.isValid() ? statusValue.toInt() : -1;
    if (status == -1 && raw->error() != QNetworkReply::NoError)
        throw Error(Error::Kind::Network,
                    QStringLiteral("Could not reach the model hub: %1").arg(raw->errorString()));
    if (status < 200 || status > 299)
        throw Error::httpError(status, url);
    const QString sha =
        QJsonDocument::fromJson(raw->readAll()).object().value(QStringLiteral("sha")).toString();
    static const QRegularExpression commitPattern(QStringLiteral("^[0-9a-f]{40}$"));
    if (!commitPattern.match(sha).hasMatch())
        throw Error(Error::Kind::Decode,
                    QStringLiteral("The model hub named no commit for %1 at '%2'.").arg(repoId, revision));
    co_return sha;
}

} // namespace quelton
