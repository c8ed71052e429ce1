#include "app/LoginView.h"
#include "DevBackend.h"
#include "app/LoginViewModel.h"
#include "app/UpdateRequiredView.h"
#include "platform/backend/AuthManager.h"
#include "platform/backend/BackendClient.h"
#include "platform/backend/SessionStore.h"
#include "store/DebugLog.h"
#include "support/AwaitTask.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace quelton;

namespace {

struct LoginFixture
{
    LoginFixture()
    {
        auto client =
            std::make_unique<BackendClient>(backend.url(), QString(), std::make_unique<MemorySessionStore>());
        client->setUrlOpener([this](const QUrl &url) {
            opened.append(url);
            return openerWorks;
        });
        auth = std::make_unique<AuthManager>(std::move(client));
        view = std::make_unique<LoginView>(auth.get());
        view->show();
    }
    bool visible(const char *name) const
    {
        auto *w = view->findChild<QWidget *>(QString::fromLatin1(name));
        return w && w->isVisible();
    }

    test::DevBackend backend;
    QList<QUrl> opened;
    bool openerWorks = true;
    std::unique_ptr<AuthManager> auth;
    std::unique_ptr<LoginView> view;
};

} // namespace

TEST(LoginView, FreshScreenIsIdleWithTheVersionLine)
{
    LoginFixture f;
    EXPECT_EQ(f.view->size(), QSize(480, 420));
    EXPECT_TRUE(f.visible("signInButton"));
    EXPECT_FALSE(f.visible("connectingLabel"));
    EXPECT_FALSE(f.visible("errorLabel"));
    EXPECT_EQ(f.view->findChild<QLabel *>(QStringLiteral("versionLabel"))->text(),
              QStringLiteral("v") + appVersionString());
}

TEST(LoginView, ShowsProgressThenTheFailureAndOffersTheButtonAgain)
{
    LoginFixture f;
    QTest::mouseClick(f.view->findChild<QPushButton *>(QStringLiteral("signInButton")), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !f.opened.isEmpty(); }));
    EXPECT_TRUE(f.view->model()->isLoading());
    EXPECT_TRUE(f.visible("connectingLabel"));
    EXPECT_FALSE(f.visible("signInButton"));

    // The browser page says no.
    ASSERT_TRUE(
        f.auth->client()->handleCallback(test::DevBackend::answerSignInPage(f.opened.first(), false)));
    ASSERT_TRUE(test::waitUntil([&] { return !f.view->model()->isLoading(); }));
    EXPECT_EQ(f.view->model()->errorMessage(),
              QStringLiteral("Login failed: The user cancelled the sign-in."));
    EXPECT_TRUE(f.visible("errorLabel"));
    EXPECT_TRUE(f.visible("signInButton"));
    EXPECT_FALSE(f.auth->isAuthenticated());

    // Pressing again clears the message at once.
    f.openerWorks = false;
    f.opened.clear();
    QStringList published; // every message the screen was told to show, in order
    QObject::connect(f.view->model(), &LoginViewModel::errorMessageChanged, f.view->model(),
                     [&] { published << f.view->model()->errorMessage(); });
    auto attempt = f.view->model()->signIn();
    ASSERT_FALSE(published.isEmpty());
    EXPECT_TRUE(published.first().isNull()) << "the old failure is cleared before anything else happens";
    test::awaitTask(std::move(attempt));
    EXPECT_EQ(published.last(),
              QStringLiteral("Login failed: Could not open the sign-in page in a web browser."));
    EXPECT_EQ(f.view->model()->errorMessage(), published.last());
}

TEST(LoginView, SuccessfulSignInLeavesTheScreenIdleAndSignsIn)
{
    LoginFixture f;
    auto attempt = f.view->model()->signIn();
    ASSERT_TRUE(test::waitUntil([&] { return !f.opened.isEmpty(); }));
    ASSERT_TRUE(f.auth->client()->handleCallback(test::DevBackend::answerSignInPage(f.opened.first(), true)));
    test::awaitTask(std::move(attempt));
    EXPECT_FALSE(f.view->model()->isLoading());
    EXPECT_TRUE(f.view->model()->errorMessage().isNull());
    EXPECT_TRUE(f.auth->isAuthenticated());
}

TEST(UpdateRequiredView, OpensOnlyHttpsAddressesAndShowsTheVersionRowOnlyWhenKnown)
{
    struct Case
    {
        QString latest;
        QUrl url;
        bool opens;
    };
    const QList<Case> cases = {
        {QStringLiteral("2.0"), QUrl(QStringLiteral("https://quelton.local/get")), true},
        {QString(), QUrl(QStringLiteral("http://quelton.local/get")), false},
        {QStringLiteral(""), QUrl(QStringLiteral("file:///etc/passwd")), false},
        {QStringLiteral("2.0"), QUrl(), false},
    };
    for (const Case &c : cases) {
        UpdateRequiredView view(c.latest, c.url);
        QList<QUrl> opened;
        view.setUrlOpener([&](const QUrl &url) {
            opened.append(url);
            return true;
        });
        view.show();
        QTest::mouseClick(view.findChild<QPushButton *>(QStringLiteral("updateNowButton")), Qt::LeftButton);
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.url.toString().toStdString();
        auto *row = view.findChild<QLabel *>(QStringLiteral("latestVersionLabel"));
        EXPECT_EQ(row != nullptr, !c.latest.isNull());
        if (row) {
            EXPECT_EQ(row->text(), QStringLiteral("Latest version: ") + c.latest);
        }
        EXPECT_EQ(view.width(), 400);
    }
}
