#include "app/LoginViewModel.h"

#include "platform/backend/AuthManager.h"
#include "platform/backend/BackendError.h"
#include "store/DebugLog.h"

#include <QPointer>

namespace quelton {

LoginViewModel::LoginViewModel(AuthManager *authManager, QObject *parent)
    : QObject(parent), m_authManager(authManager)
{}

QString LoginViewModel::versionText()
{
    return QStringLiteral("v") + appVersionString();
}

void LoginViewModel::setLoading(bool loading)
{
    m_isLoading = loading;
    emit isLoadingChanged();
}

void LoginViewModel::setErrorMessage(const QString &message)
{
    m_errorMessage = message;
    emit errorMessageChanged();
}

QCoro::Task<void> LoginViewModel::signIn()
{
    QPointer<LoginViewModel> self(this);
    setLoading(true);
    setErrorMessage(QString());
    emit activationRequested();
    QString failure;
    try {
        co_await m_authManager->signInWithGoogle();
    } catch (const BackendError &error) {
        failure = QStringLiteral("Login failed: ") + error.description();
    }
    if (!self)
        co_return; // the screen went away meanwhile
    if (!failure.isNull())
        setErrorMessage(failure);
    setLoading(false);
}

} // namespace quelton
