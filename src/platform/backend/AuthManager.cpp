#include "platform/backend/AuthManager.h"

#include "core/Preferences.h"
#include "core/Version.h"
#include "platform/backend/BackendClient.h"
#include "platform/backend/BackendError.h"
#include "platform/backend/KeychainSessionStore.h"

#include <QUrl>

namespace quelton {

namespace {
AuthManager *g_installed = nullptr;
} // namespace

void AuthManager::installShared(AuthManager *instance)
{
    g_installed = instance;
}

AuthManager *AuthManager::shared()
{
    static AuthManager *instance = [] {
        if (g_installed)
            return g_installed;
        auto client = std::make_unique<BackendClient>(QUrl(QStringLiteral(QUELTON_BACKEND_URL)),
                                                      QStringLiteral(QUELTON_BACKEND_KEY),
                                                      std::make_unique<KeychainSessionStore>());
        return new AuthManager(std::move(client)); // lives as long as the process
    }();
    return instance;
}

AuthManager::AuthManager(std::unique_ptr<BackendClient> client, QObject *parent)
    : QObject(parent), m_client(std::move(client))
{
    m_client->setParent(nullptr);
    // The first check starts from the event loop, so whoever made the
    // instance can subscribe before its first result is published.
    QMetaObject::invokeMethod(
        this, [this] { checkSession(); }, Qt::QueuedConnection);
}

AuthManager::~AuthManager() = default;

QUrl AuthManager::loginCallbackUrl()
{
    return QUrl(QStringLiteral("quelton://login-callback"));
}

void AuthManager::setCurrentUser(const QJsonObject &user)
{
    m_currentUser = user;
    emit currentUserChanged();
}

void AuthManager::setAuthenticated(bool authenticated)
{
    m_isAuthenticated = authenticated;
    emit isAuthenticatedChanged(authenticated);
}

QCoro::Task<void> AuthManager::checkSession()
{
    try {
        const BackendSession session = co_await m_client->currentSession();
        setCurrentUser(session.user);
        setAuthenticated(true);
    } catch (const BackendError &) {
        setCurrentUser({});
        setAuthenticated(false);
    }
}

QCoro::Task<void> AuthManager::signInWithGoogle()
{
    co_await m_client->signInWithOAuth(QStringLiteral("google"), loginCallbackUrl());
    co_await checkSession();
}

void AuthManager::resetAfterSignOut()
{
    setCurrentUser({});
    setAuthenticated(false);
    Preferences::instance().remove(QStringLiteral("hasCompletedOnboarding"));
    Preferences::instance().remove(QStringLiteral("onboardingCurrentStep"));
}

} // namespace quelton
