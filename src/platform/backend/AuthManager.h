#pragma once

#include <QJsonObject>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>

namespace quelton {

class BackendClient;

// The user's account state against the hosted backend. It owns the one
// BackendClient of the process, restores the session at start, signs in
// through the browser and clears the local account state after a sign-out.
// `isAuthenticated` and `currentUser` notify on every assignment, also when
// the value does not change.
//
// Threads: the GUI thread only. `shared()` is made on first use.
class AuthManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY isAuthenticatedChanged)
    Q_PROPERTY(QJsonObject currentUser READ currentUser NOTIFY currentUserChanged)
public:
    // The instance of the process, on the build's backend address and key
    // with the session in the keychain. Its first access starts a session
    // check.
    static AuthManager *shared();
    // Makes `instance` (kept for the process) the shared one; only before
    // the first use of shared(). For tests that point the app elsewhere.
    static void installShared(AuthManager *instance);

    // An instance on `client` (tests); starts a session check like shared().
    explicit AuthManager(std::unique_ptr<BackendClient> client, QObject *parent = nullptr);
    ~AuthManager() override;

    BackendClient *client() const { return m_client.get(); }
    bool isAuthenticated() const { return m_isAuthenticated; }
    QJsonObject currentUser() const { return m_currentUser; }

    // Publishes the client's current session (or its absence). Never fails.
    QCoro::Task<void> checkSession();
    // Signs in with Google in the browser; throws the client's BackendError
    // unchanged and then leaves the state alone. On success publishes the
    // session through checkSession.
    QCoro::Task<void> signInWithGoogle();
    // Signed out locally; onboarding starts again after the next sign-in.
    void resetAfterSignOut();

    // The redirect of the browser sign-in.
    static QUrl loginCallbackUrl();

signals:
    void isAuthenticatedChanged(bool isAuthenticated);
    void currentUserChanged();

private:
    void setCurrentUser(const QJsonObject &user);
    void setAuthenticated(bool authenticated);

    std::unique_ptr<BackendClient> m_client;
    QJsonObject m_currentUser;
    bool m_isAuthenticated = false;
};

} // namespace quelton
