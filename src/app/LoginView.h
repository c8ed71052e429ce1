#pragma once

#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace quelton {

class AuthManager;
class LoginViewModel;

// The sign-in screen (480 × 420): title, the "Sign in with Google" button
// or the progress while signing in, the last error, and the version line.
// Draws LoginViewModel and forwards the button to it.
class LoginView : public QWidget
{
    Q_OBJECT
public:
    explicit LoginView(AuthManager *authManager, QWidget *parent = nullptr);

    LoginViewModel *model() const { return m_model; }

private:
    void refresh();

    LoginViewModel *m_model;
    QStackedWidget *m_actionArea;
    QPushButton *m_signInButton;
    QLabel *m_errorLabel;
};

} // namespace quelton
