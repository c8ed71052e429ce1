#pragma once

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace quelton {

class AuthManager;

// State and rules of the sign-in screen: one action, "Sign in with Google",
// with progress and failure shown in place. Whether the user is then signed
// in is AuthManager's to say.
//
// Threads: the GUI thread.
class LoginViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
public:
    explicit LoginViewModel(AuthManager *authManager, QObject *parent = nullptr);

    bool isLoading() const { return m_isLoading; }
    // Null while there is no message.
    QString errorMessage() const { return m_errorMessage; }
    // "v" and the version text.
    static QString versionText();

    // The button's action; runs until the sign-in ends.
    QCoro::Task<void> signIn();

signals:
    void isLoadingChanged();
    void errorMessageChanged();
    // Bring the window to the front (the browser may cover it afterwards).
    void activationRequested();

private:
    void setLoading(bool loading);
    void setErrorMessage(const QString &message);

    AuthManager *m_authManager;
    bool m_isLoading = false;
    QString m_errorMessage;
};

} // namespace quelton
