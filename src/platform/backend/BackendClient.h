#pragma once

#include "platform/backend/BackendSession.h"

#include <QJsonArray>
#include <QObject>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace quelton {

class SessionStore;

// The client of the hosted backend: sign-in by authorization code with PKCE
// and a `state` check through the system browser, session restore and
// refresh, sign-out, and read-only table queries. Its endpoints:
//
//   GET  /auth/v1/authorize?provider&redirect_to&code_challenge&code_challenge_method=s256&state
//   POST /auth/v1/token?grant_type=pkce           {"auth_code","code_verifier"}
//   POST /auth/v1/token?grant_type=refresh_token  {"refresh_token"}
//   POST /auth/v1/logout?scope=global             (bearer token)
//   GET  /rest/v1/<table>?select=<columns>&<column>=eq.<value>
//
// Every request carries the publishable key in "apikey". The base address
// must be https; plain http is accepted only for a loopback host. Failures
// are thrown as BackendError. Nothing here logs a token, key or code.
//
// Threads: the GUI thread only.
class BackendClient : public QObject
{
    Q_OBJECT
public:
    // Opens the sign-in page; returns false when nothing could open it.
    using UrlOpener = std::function<bool(const QUrl &)>;

    BackendClient(QUrl baseUrl, QString publishableKey, std::unique_ptr<SessionStore> store,
                  QObject *parent = nullptr);
    ~BackendClient() override;

    QUrl baseUrl() const { return m_baseUrl; }
    // Empty when the address and key are usable, else why they are not.
    QString configurationError() const { return m_configurationError; }

    // The held session, restored from the store on first use and renewed
    // when it is about to expire. Throws NoSession when there is none or it
    // cannot be renewed (the stored one is then deleted), Network when the
    // renewal got no answer (the stored one is kept).
    QCoro::Task<BackendSession> currentSession();

    // Opens `provider`'s sign-in page in the browser and waits until
    // `handleCallback` brings back the code for `redirectUrl`, then exchanges
    // it and stores the new session. A second sign-in cancels the first.
    QCoro::Task<BackendSession> signInWithOAuth(const QString &provider, const QUrl &redirectUrl);
    // Hands over a redirect that reached the app. Returns false (and changes
    // nothing) when no sign-in is pending, the address is not the pending
    // redirect, or its `state` is not the pending one.
    bool handleCallback(const QUrl &url);
    bool isSignInPending() const { return m_pending.has_value(); }
    void cancelSignIn();

    // Deletes the local session first, then asks the service to end every
    // session of the user. Throws when the service could not be told; the
    // local session is gone either way.
    QCoro::Task<void> signOut();

    // GET /rest/v1/<table>?select=<columns>&<column>=eq.<value>; the rows as
    // the service returns them. `table` and `column` are plain identifiers,
    // `columns` is "*" or identifiers joined by commas; anything else throws a
    // Configuration error before a request is made. Throws when the answer is
    // not a JSON array.
    QCoro::Task<QJsonArray> selectRows(const QString &table, const QString &columns, const QString &column,
                                       const QString &value);

    // Answers above this size are aborted unread (a Decode error).
    static constexpr qint64 MaxAnswerBytes = 1 << 20;

    void setUrlOpener(UrlOpener opener) { m_urlOpener = std::move(opener); }
    void setSignInTimeout(std::chrono::milliseconds timeout) { m_signInTimeout = timeout; }
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }

    // Whether `url` may carry secrets: https, or http to a loopback host.
    static bool isAllowedBaseUrl(const QUrl &url);

signals:
    // The held session changed (signed in, renewed, removed).
    void sessionChanged();
    // Internal: a callback arrived for sign-in number `attempt`.
    void signInCallback(quint64 attempt, const QString &code, const QString &error);
    // Internal: a session restore or renewal finished.
    void sessionIdle();

private:
    struct PendingSignIn
    {
        quint64 attempt = 0;
        QString state;
        QString codeVerifier;
        QUrl redirectUrl;
    };

    void throwIfMisconfigured() const;
    QNetworkRequest request(const QString &path, const QList<std::pair<QString, QString>> &query) const;
    QCoro::Task<QByteArray> send(QNetworkReply *reply);
    QCoro::Task<BackendSession> postToken(const QString &grantType, const QJsonObject &body);
    QCoro::Task<void> loadStoredSession();
    QCoro::Task<void> storeSession(const BackendSession &session);
    QCoro::Task<void> forgetSession();
    QCoro::Task<BackendSession> refresh(BackendSession expired);

    QUrl m_baseUrl;
    QString m_key;
    QString m_configurationError;
    std::unique_ptr<SessionStore> m_store;
    std::unique_ptr<QNetworkAccessManager> m_network;
    UrlOpener m_urlOpener;
    std::chrono::milliseconds m_signInTimeout = std::chrono::minutes(10);
    std::chrono::milliseconds m_requestTimeout = std::chrono::seconds(20);

    bool m_storeLoaded = false;
    std::optional<BackendSession> m_session;
    // Session restore and renewal run one at a time: two renewals with one
    // refresh token would make the second fail and sign the user out.
    bool m_sessionBusy = false;
    std::optional<PendingSignIn> m_pending;
    quint64 m_nextAttempt = 1;
};

} // namespace quelton
