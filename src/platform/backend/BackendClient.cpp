#include "platform/backend/BackendClient.h"

#include "core/Clock.h"
#include "platform/backend/BackendError.h"
#include "platform/backend/SessionStore.h"
#include "store/DebugLog.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <algorithm>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>

namespace quelton {

namespace {

QString randomUrlSafeText(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(data.data()), bytes / 4);
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString codeChallenge(const QString &verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// The service's own message from an error body, without echoing the body.
QString serviceMessage(const QByteArray &body)
{
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    for (const char *key : {"error_description", "msg", "message", "error"}) {
        const QJsonValue value = json.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    return {};
}

// The "error" (or "error_code") of the service's JSON error answer.
QString serviceCode(const QByteArray &body)
{
    const QJsonObject json = QJsonDocument::fromJson(body).object();
    for (const char *key : {"error", "error_code"}) {
        const QJsonValue value = json.value(QLatin1String(key));
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    return {};
}

bool sameRedirect(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.path() == b.path();
}

// Marks the session as busy for one restore/renewal and wakes the next
// waiter afterwards, also when the operation throws.
class BusyGuard
{
public:
    BusyGuard(bool &flag, BackendClient *client) : m_flag(flag), m_client(client) { m_flag = true; }
    ~BusyGuard()
    {
        m_flag = false;
        emit m_client->sessionIdle();
    }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

private:
    bool &m_flag;
    BackendClient *m_client;
};

} // namespace

BackendClient::BackendClient(QUrl baseUrl, QString publishableKey, std::unique_ptr<SessionStore> store,
                             QObject *parent)
    : QObject(parent), m_baseUrl(std::move(baseUrl)), m_key(std::move(publishableKey)),
      m_store(std::move(store)), m_network(std::make_unique<QNetworkAccessManager>()),
      m_urlOpener([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    if (!m_baseUrl.isValid() || m_baseUrl.host().isEmpty())
        m_configurationError =
            QStringLiteral("The backend address is not set or not valid (QUELTON_BACKEND_URL).");
    else if (!isAllowedBaseUrl(m_baseUrl))
        m_configurationError =
            QStringLiteral("The backend address must use https (plain http only for this computer).");
    else if (m_key.isEmpty() && !isLoopbackHost(m_baseUrl.host()))
        m_configurationError = QStringLiteral("The backend key is not set (QUELTON_BACKEND_KEY).");
}

BackendClient::~BackendClient() = default;

bool BackendClient::isAllowedBaseUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

void BackendClient::throwIfMisconfigured() const
{
    if (!m_configurationError.isEmpty())
        throw BackendError(BackendError::Kind::Configuration, m_configurationError);
}

QNetworkRequest BackendClient::request(const QString &path,
                                       const QList<std::pair<QString, QString>> &query) const
{
    QUrl url = m_baseUrl;
    QString basePath = url.path();
    if (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + path);
    QUrlQuery urlQuery;
    for (const auto &[name, value] : query)
        urlQuery.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(name)),
                              QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(urlQuery.query(QUrl::FullyEncoded), QUrl::StrictMode);

    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_requestTimeout.count()));
    request.setRawHeader("apikey", m_key.toUtf8());
    request.setRawHeader("Accept", "application/json");
    return request;
}

QCoro::Task<QByteArray> BackendClient::send(QNetworkReply *rawReply)
{
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(rawReply, [](QNetworkReply *r) {
        r->disconnect(); // the size check below refers to this coroutine's locals
        r->deleteLater();
    });
    // Every answer of this protocol is small; a larger one is not read into memory.
    bool tooLarge = false;
    QNetworkReply *watched = reply.get();
    auto checkSize = [watched, &tooLarge] {
        const qint64 announced = watched->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (!tooLarge && (announced > MaxAnswerBytes || watched->bytesAvailable() > MaxAnswerBytes)) {
            tooLarge = true;
            watched->abort();
        }
    };
    connect(watched, &QNetworkReply::metaDataChanged, watched, checkSize);
    connect(watched, &QNetworkReply::readyRead, watched, checkSize);
    if (!watched->isFinished())
        co_await watched;
    checkSize();
    if (tooLarge) {
        throw BackendError(
            BackendError::Kind::Decode,
            QStringLiteral("The server's answer is larger than %1 bytes.").arg(MaxAnswerBytes));
    }
    const QByteArray body = reply->readAll();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) {
        throw BackendError(BackendError::Kind::Network,
                           QStringLiteral("Could not reach the server: %1").arg(reply->errorString()));
    }
    if (status >= 300) {
        const QString message = serviceMessage(body);
        throw BackendError(BackendError::Kind::Service,
                           message.isEmpty()
                               ? QStringLiteral("The server answered with status %1").arg(status)
                               : QStringLiteral("%1 (status %2)").arg(message).arg(status),
                           status, serviceCode(body));
    }
    co_return body;
}

QCoro::Task<BackendSession> BackendClient::postToken(const QString &grantType, const QJsonObject &body)
{
    QNetworkRequest req =
        request(QStringLiteral("/auth/v1/token"), {{QStringLiteral("grant_type"), grantType}});
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Named before the await: GCC 12 may destroy temporaries of a suspending
    // full-expression twice.
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = m_network->post(req, payload);
    const QByteArray answer = co_await send(reply);
    const auto session =
        BackendSession::fromTokenResponse(QJsonDocument::fromJson(answer).object(), Clock::current().now());
    if (!session)
        throw BackendError(BackendError::Kind::Decode,
                           QStringLiteral("The server's session answer could not be read."));
    co_return *session;
}

QCoro::Task<void> BackendClient::loadStoredSession()
{
    if (m_storeLoaded)
        co_return;
    const std::optional<QByteArray> stored = co_await m_store->load();
    m_storeLoaded = true;
    if (stored && !m_session) {
        m_session = BackendSession::deserialize(*stored);
        if (!m_session) // unreadable: nothing to restore from it
            co_await m_store->remove();
    }
}

QCoro::Task<void> BackendClient::storeSession(const BackendSession &session)
{
    m_session = session;
    m_storeLoaded = true;
    emit sessionChanged();
    const QByteArray serialized = session.serialize();
    QString failure;
    try {
        co_await m_store->save(serialized);
    } catch (const BackendError &error) {
        failure = error.description();
    }
    // Without the keychain the session lasts until the app quits; it is never
    // written anywhere else.
    if (!failure.isNull())
        printLine(
            QStringLiteral(
                "⚠️ The session could not be kept in the keychain (%1); it lasts until Quelton quits.")
                .arg(failure));
}

QCoro::Task<void> BackendClient::forgetSession()
{
    const bool had = m_session.has_value();
    m_session.reset();
    m_storeLoaded = true;
    if (had)
        emit sessionChanged();
    co_await m_store->remove();
}

QCoro::Task<BackendSession> BackendClient::refresh(BackendSession expired)
{
    try {
        QJsonObject body;
        body.insert(QStringLiteral("refresh_token"), expired.refreshToken);
        BackendSession renewed = co_await postToken(QStringLiteral("refresh_token"), body);
        co_await storeSession(renewed);
        co_return renewed;
    } catch (const BackendError &error) {
        // Only the service's own verdict on the refresh token ends the session;
        // a 5xx, a proxy's or captive portal's page, a garbled or oversized
        // answer or no answer at all may pass, so the session is kept for later.
        const bool refused = error.kind() == BackendError::Kind::Service &&
                             (error.httpStatus() == 400 || error.httpStatus() == 401) &&
                             !error.serviceCode().isEmpty();
        if (!refused)
            throw;
    }
    // The service refused the refresh token: the session is over.
    co_await forgetSession();
    throw BackendError(BackendError::Kind::NoSession,
                       QStringLiteral("The session has expired. Please sign in again."));
}

QCoro::Task<BackendSession> BackendClient::currentSession()
{
    throwIfMisconfigured();
    while (m_sessionBusy)
        co_await qCoro(this, &BackendClient::sessionIdle);
    BusyGuard guard(m_sessionBusy, this);

    co_await loadStoredSession();
    if (!m_session)
        throw BackendError(BackendError::Kind::NoSession, QStringLiteral("Not signed in."));
    // A copy: co_return of an lvalue moves from it in QCoro's promise.
    if (!m_session->isExpiredAt(Clock::current().now()))
        co_return BackendSession(*m_session);
    co_return co_await refresh(*m_session);
}

QCoro::Task<BackendSession> BackendClient::signInWithOAuth(const QString &provider, const QUrl &redirectUrl)
{
    throwIfMisconfigured();
    cancelSignIn();

    PendingSignIn pending;
    pending.attempt = m_nextAttempt++;
    pending.state = randomUrlSafeText(32);
    pending.codeVerifier = randomUrlSafeText(64);
    pending.redirectUrl = redirectUrl;
    m_pending = pending;

    QList<std::pair<QString, QString>> query;
    query.append({QStringLiteral("provider"), provider});
    query.append({QStringLiteral("redirect_to"), redirectUrl.toString(QUrl::FullyEncoded)});
    query.append({QStringLiteral("code_challenge"), codeChallenge(pending.codeVerifier)});
    query.append({QStringLiteral("code_challenge_method"), QStringLiteral("s256")});
    query.append({QStringLiteral("state"), pending.state});
    const QUrl authorizeUrl = request(QStringLiteral("/auth/v1/authorize"), query).url();
    if (!m_urlOpener(authorizeUrl)) {
        m_pending.reset();
        throw BackendError(BackendError::Kind::Configuration,
                           QStringLiteral("Could not open the sign-in page in a web browser."));
    }

    const quint64 attempt = pending.attempt;
    QString code;
    QString error;
    for (;;) {
        const auto arrived = co_await qCoro(this, &BackendClient::signInCallback, m_signInTimeout);
        if (!arrived) {
            if (m_pending && m_pending->attempt == attempt)
                m_pending.reset();
            throw BackendError(BackendError::Kind::TimedOut,
                               QStringLiteral("The sign-in did not finish in time."));
        }
        if (std::get<0>(*arrived) != attempt)
            continue;
        code = std::get<1>(*arrived);
        error = std::get<2>(*arrived);
        break;
    }
    if (code.isEmpty()) {
        throw BackendError(
            error == QLatin1String("cancelled") ? BackendError::Kind::Cancelled : BackendError::Kind::Service,
            error == QLatin1String("cancelled") ? QStringLiteral("The sign-in was cancelled.") : error);
    }

    QJsonObject exchange;
    exchange.insert(QStringLiteral("auth_code"), code);
    exchange.insert(QStringLiteral("code_verifier"), pending.codeVerifier);
    BackendSession session = co_await postToken(QStringLiteral("pkce"), exchange);
    while (m_sessionBusy)
        co_await qCoro(this, &BackendClient::sessionIdle);
    co_await storeSession(session);
    co_return session;
}

bool BackendClient::handleCallback(const QUrl &url)
{
    if (!m_pending || !sameRedirect(url, m_pending->redirectUrl))
        return false;
    const QUrlQuery query(url);
    if (query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded) != m_pending->state)
        return false; // not the answer to our request: keep waiting for it
    const quint64 attempt = m_pending->attempt;
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    QString error;
    if (code.isEmpty()) {
        error = query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
        if (error.isEmpty())
            error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
        error.replace(QLatin1Char('+'), QLatin1Char(' ')); // form-encoded spaces
        if (error.isEmpty() || error == QLatin1String("cancelled"))
            error = QStringLiteral("The sign-in was refused.");
    }
    m_pending.reset();
    emit signInCallback(attempt, code, error);
    return true;
}

void BackendClient::cancelSignIn()
{
    if (!m_pending)
        return;
    const quint64 attempt = m_pending->attempt;
    m_pending.reset();
    emit signInCallback(attempt, QString(), QStringLiteral("cancelled"));
}

QCoro::Task<void> BackendClient::signOut()
{
    throwIfMisconfigured();
    while (m_sessionBusy)
        co_await qCoro(this, &BackendClient::sessionIdle);
    std::optional<BackendSession> session;
    {
        BusyGuard guard(m_sessionBusy, this);
        try {
            co_await loadStoredSession();
        } catch (const BackendError &) {
            // Unreadable keychain: still remove what can be removed below.
        }
        session = m_session;
        co_await forgetSession();
    }
    if (!session)
        co_return;
    QNetworkRequest req =
        request(QStringLiteral("/auth/v1/logout"), {{QStringLiteral("scope"), QStringLiteral("global")}});
    req.setRawHeader("Authorization", "Bearer " + session->accessToken.toUtf8());
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray emptyObject("{}");
    QNetworkReply *reply = m_network->post(req, emptyObject);
    co_await send(reply);
}

QCoro::Task<QJsonArray> BackendClient::selectRows(const QString &table, const QString &columns,
                                                  const QString &column, const QString &value)
{
    throwIfMisconfigured();
    // Names go into the address unquoted, so each must be a plain identifier,
    // the whole string (\A…\z: `$` would also match before a final newline).
    static const QRegularExpression identifier(QStringLiteral("\\A[A-Za-z_][A-Za-z0-9_]*\\z"));
    auto isName = [](const QString &name) { return identifier.match(name).hasMatch(); };
    const QStringList selected = columns.split(QLatin1Char(','));
    const bool columnsOk =
        columns == QLatin1String("*") || std::all_of(selected.begin(), selected.end(), isName);
    if (!isName(table) || !isName(column) || !columnsOk)
        throw BackendError(BackendError::Kind::Configuration, QStringLiteral("Not a table or column name."));

    QNetworkRequest req =
        request(QStringLiteral("/rest/v1/") + table,
                {{QStringLiteral("select"), columns}, {column, QStringLiteral("eq.") + value}});
    // Signed-in users read with their own token, everybody else with the key.
    const QString bearer = m_session ? m_session->accessToken : m_key;
    if (!bearer.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    const QByteArray answer = co_await send(m_network->get(req));
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(answer, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isArray())
        throw BackendError(BackendError::Kind::Decode,
                           QStringLiteral("The server's answer could not be read."));
    co_return document.array();
}

} // namespace quelton
