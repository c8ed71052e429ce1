#include "platform/backend/BackendClient.h"
#include "CannedHttpServer.h"
#include "DevBackend.h"
#include "core/Preferences.h"
#include "platform/backend/AuthManager.h"
#include "platform/backend/BackendError.h"
#include "platform/backend/SessionStore.h"
#include "support/AwaitTask.h"
#include "support/TestSupport.h"

#include <QUrlQuery>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace quelton;
using test::DevBackend;

namespace {

// A session store that tests can look into.
class InspectableStore : public SessionStore
{
public:
    explicit InspectableStore(std::shared_ptr<std::optional<QByteArray>> data) : m_data(std::move(data)) {}
    QCoro::Task<std::optional<QByteArray>> load() override { co_return std::optional<QByteArray>(*m_data); }
    QCoro::Task<void> save(QByteArray data) override
    {
        *m_data = std::move(data);
        co_return;
    }
    QCoro::Task<void> remove() override
    {
        m_data->reset();
        co_return;
    }

private:
    std::shared_ptr<std::optional<QByteArray>> m_data;
};

struct Fixture
{
    explicit Fixture(DevBackend::Options options = {}) : backend(options)
    {
        client = std::make_unique<BackendClient>(backend.url(), QString(),
                                                 std::make_unique<InspectableStore>(stored));
        // The "browser": remembers the page it was asked to open.
        client->setUrlOpener([this](const QUrl &url) {
            openedUrls.append(url);
            return true;
        });
    }

    // Starts a sign-in and waits until the browser was asked to open the page.
    QCoro::Task<BackendSession> startSignIn()
    {
        auto task = client->signInWithOAuth(QStringLiteral("google"), AuthManager::loginCallbackUrl());
        EXPECT_TRUE(test::waitUntil([&] { return !openedUrls.isEmpty(); }));
        return task;
    }

    DevBackend backend;
    std::shared_ptr<std::optional<QByteArray>> stored = std::make_shared<std::optional<QByteArray>>();
    std::unique_ptr<BackendClient> client;
    QList<QUrl> openedUrls;
};

BackendError::Kind kindOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const BackendError &error) {
        return error.kind();
    }
    return BackendError::Kind::None;
}

} // namespace

TEST(BackendClient, SignInRoundTripStoresTheSessionAndChecksPkceAndState)
{
    Fixture f;
    ASSERT_TRUE(f.backend.isRunning());
    auto signIn = f.startSignIn();

    const QUrlQuery authorize(f.openedUrls.first());
    EXPECT_EQ(authorize.queryItemValue(QStringLiteral("provider")), QStringLiteral("google"));
    EXPECT_EQ(authorize.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("s256"));
    EXPECT_EQ(authorize.queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
              QStringLiteral("quelton://login-callback"));
    EXPECT_GE(authorize.queryItemValue(QStringLiteral("state")).size(), 40);

    const QUrl callback = DevBackend::answerSignInPage(f.openedUrls.first(), true);
    ASSERT_EQ(callback.scheme(), QStringLiteral("quelton"));
    EXPECT_TRUE(f.client->handleCallback(callback));
    EXPECT_FALSE(f.client->handleCallback(callback)) << "a second delivery of the same callback is ignored";

    const BackendSession session = test::awaitTask(signIn);
    EXPECT_FALSE(session.accessToken.isEmpty());
    EXPECT_EQ(session.user.value(QStringLiteral("email")).toString(),
              QStringLiteral("developer@quelton.local"));
    ASSERT_TRUE(f.stored->has_value());
    EXPECT_EQ(BackendSession::deserialize(**f.stored)->accessToken, session.accessToken);

    // Asking again hands out the same session (the held one stays intact).
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(test::awaitTask(f.client->currentSession()).accessToken, session.accessToken);

    // A new client on the same store restores the session without the network.
    BackendClient restored(f.backend.url(), QString(), std::make_unique<InspectableStore>(f.stored));
    EXPECT_EQ(test::awaitTask(restored.currentSession()).accessToken, session.accessToken);
}

TEST(BackendClient, CallbacksWithoutPendingSignInOrWithWrongStateAreRejected)
{
    Fixture f;
    EXPECT_FALSE(
        f.client->handleCallback(QUrl(QStringLiteral("quelton://login-callback?code=abc&state=xyz"))));

    auto signIn = f.startSignIn();
    const QUrl genuine = DevBackend::answerSignInPage(f.openedUrls.first(), true);
    QUrl forged = genuine;
    QUrlQuery query(forged);
    query.removeAllQueryItems(QStringLiteral("state"));
    query.addQueryItem(QStringLiteral("state"), QStringLiteral("forged"));
    forged.setQuery(query);
    QUrl otherTarget = genuine;
    otherTarget.setHost(QStringLiteral("elsewhere"));

    EXPECT_FALSE(f.client->handleCallback(forged));
    EXPECT_FALSE(f.client->handleCallback(otherTarget));
    EXPECT_TRUE(f.client->isSignInPending()) << "a rejected callback leaves the real sign-in waiting";
    EXPECT_TRUE(f.client->handleCallback(genuine));
    EXPECT_NO_THROW(test::awaitTask(signIn));
}

TEST(BackendClient, SignInFailuresReachTheCallerAndStoreNothing)
{
    Fixture f;
    {
        auto signIn = f.startSignIn();
        ASSERT_TRUE(f.client->handleCallback(DevBackend::answerSignInPage(f.openedUrls.last(), false)));
        EXPECT_EQ(kindOf([&] { test::awaitTask(signIn); }), BackendError::Kind::Service);
    }
    {
        f.openedUrls.clear();
        auto signIn = f.startSignIn();
        f.client->cancelSignIn();
        EXPECT_EQ(kindOf([&] { test::awaitTask(signIn); }), BackendError::Kind::Cancelled);
    }
    {
        f.openedUrls.clear();
        f.client->setSignInTimeout(std::chrono::milliseconds(200));
        auto signIn = f.startSignIn();
        EXPECT_EQ(kindOf([&] { test::awaitTask(signIn); }), BackendError::Kind::TimedOut);
        EXPECT_FALSE(f.client->isSignInPending());
    }
    {
        f.client->setUrlOpener([](const QUrl &) { return false; });
        EXPECT_EQ(kindOf([&] {
                      test::awaitTask(f.client->signInWithOAuth(QStringLiteral("google"),
                                                                AuthManager::loginCallbackUrl()));
                  }),
                  BackendError::Kind::Configuration);
    }
    EXPECT_FALSE(f.stored->has_value());
    EXPECT_EQ(kindOf([&] { test::awaitTask(f.client->currentSession()); }), BackendError::Kind::NoSession);
}

TEST(BackendClient, ExpiringSessionIsRefreshedOnceEvenWhenAskedTwiceAtOnce)
{
    Fixture f(DevBackend::Options{.tokenLifetimeSeconds = 30}); // inside the renewal margin
    auto signIn = f.startSignIn();
    ASSERT_TRUE(f.client->handleCallback(DevBackend::answerSignInPage(f.openedUrls.first(), true)));
    const BackendSession first = test::awaitTask(signIn);

    auto a = f.client->currentSession();
    auto b = f.client->currentSession();
    const BackendSession renewedA = test::awaitTask(a);
    const BackendSession renewedB = test::awaitTask(b);
    EXPECT_NE(renewedA.accessToken, first.accessToken);
    EXPECT_NE(renewedA.refreshToken, first.refreshToken);
    // The second caller waited for the first renewal and renewed the result
    // again instead of replaying the spent refresh token.
    EXPECT_FALSE(renewedB.accessToken.isEmpty());
    EXPECT_EQ(BackendSession::deserialize(**f.stored)->accessToken, renewedB.accessToken);
}

TEST(BackendClient, RefusedRefreshEndsTheSessionButAnUnreachableServerKeepsIt)
{
    Fixture f(DevBackend::Options{.tokenLifetimeSeconds = 30});
    auto signIn = f.startSignIn();
    ASSERT_TRUE(f.client->handleCallback(DevBackend::answerSignInPage(f.openedUrls.first(), true)));
    BackendSession session = test::awaitTask(signIn);

    // A copy of the stored session whose refresh token the server no longer knows.
    auto otherStore = std::make_shared<std::optional<QByteArray>>(*f.stored);
    test::awaitTask(f.client->currentSession()); // rotates the refresh token
    BackendClient stale(f.backend.url(), QString(), std::make_unique<InspectableStore>(otherStore));
    EXPECT_EQ(kindOf([&] { test::awaitTask(stale.currentSession()); }), BackendError::Kind::NoSession);
    EXPECT_FALSE(otherStore->has_value());

    f.backend.stop();
    EXPECT_EQ(kindOf([&] { test::awaitTask(f.client->currentSession()); }), BackendError::Kind::Network);
    EXPECT_TRUE(f.stored->has_value()) << "a network failure must not sign the user out";
}

TEST(BackendClient, SignOutDeletesTheLocalSessionFirstWhateverTheServerAnswers)
{
    Fixture f;
    auto signIn = f.startSignIn();
    ASSERT_TRUE(f.client->handleCallback(DevBackend::answerSignInPage(f.openedUrls.first(), true)));
    const BackendSession session = test::awaitTask(signIn);

    f.backend.stop();
    EXPECT_EQ(kindOf([&] { test::awaitTask(f.client->signOut()); }), BackendError::Kind::Network);
    EXPECT_FALSE(f.stored->has_value());
    EXPECT_EQ(kindOf([&] { test::awaitTask(f.client->currentSession()); }), BackendError::Kind::NoSession);
}

TEST(BackendClient, SignOutEndsTheSessionAtTheServer)
{
    Fixture f;
    auto signIn = f.startSignIn();
    ASSERT_TRUE(f.client->handleCallback(DevBackend::answerSignInPage(f.openedUrls.first(), true)));
    test::awaitTask(signIn);
    const auto copy = std::make_shared<std::optional<QByteArray>>(*f.stored);

    EXPECT_NO_THROW(test::awaitTask(f.client->signOut()));
    // Another copy of the same session can no longer be renewed.
    auto expired = BackendSession::deserialize(**copy);
    expired->expiresAt = QDateTime::fromSecsSinceEpoch(0);
    *copy = expired->serialize();
    BackendClient other(f.backend.url(), QString(), std::make_unique<InspectableStore>(copy));
    EXPECT_EQ(kindOf([&] { test::awaitTask(other.currentSession()); }), BackendError::Kind::NoSession);
}

TEST(BackendClient, OnlyHttpsOrLoopbackAddressesAreUsed)
{
    struct Case
    {
        const char *url;
        const char *key;
        bool usable;
    };
    const Case cases[] = {
        {"https://backend.example.com", "sb_publishable_x", true},
        {"https://backend.example.com", "", false},
        {"http://backend.example.com", "sb_publishable_x", false},
        {"http://127.0.0.1:54321", "", true},
        {"http://[::1]:54321", "", true},
        {"http://localhost:54321", "", true},
        {"ftp://127.0.0.1", "", false},
        {"", "", false},
    };
    for (const Case &c : cases) {
        BackendClient client(QUrl(QString::fromLatin1(c.url)), QString::fromLatin1(c.key),
                             std::make_unique<MemorySessionStore>());
        EXPECT_EQ(client.configurationError().isEmpty(), c.usable) << c.url;
        if (!c.usable) {
            EXPECT_EQ(kindOf([&] { test::awaitTask(client.currentSession()); }),
                      BackendError::Kind::Configuration);
        }
    }
}

TEST(BackendClient, KeyIsSentWhenTheServerRequiresOne)
{
    DevBackend backend(DevBackend::Options{.key = QStringLiteral("sb_publishable_devkey")});
    BackendClient wrong(backend.url(), QStringLiteral("other"), std::make_unique<MemorySessionStore>());
    EXPECT_EQ(kindOf([&] {
                  test::awaitTask(wrong.selectRows(QStringLiteral("remote_config"), QStringLiteral("*"),
                                                   QStringLiteral("platform"), QStringLiteral("linux")));
              }),
              BackendError::Kind::Service);
    BackendClient right(backend.url(), QStringLiteral("sb_publishable_devkey"),
                        std::make_unique<MemorySessionStore>());
    EXPECT_EQ(test::awaitTask(right.selectRows(QStringLiteral("remote_config"), QStringLiteral("*"),
                                               QStringLiteral("platform"), QStringLiteral("linux")))
                  .size(),
              1);
}

TEST(AuthManager, PublishesEverySessionCheckAndSignInResult)
{
    DevBackend backend;
    auto store = std::make_shared<std::optional<QByteArray>>();
    auto client =
        std::make_unique<BackendClient>(backend.url(), QString(), std::make_unique<InspectableStore>(store));
    QList<QUrl> opened;
    client->setUrlOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    AuthManager auth(std::move(client));
    QList<bool> published;
    QObject::connect(&auth, &AuthManager::isAuthenticatedChanged,
                     [&](bool value) { published.append(value); });

    // The construction's own check finds no session and publishes false.
    ASSERT_TRUE(test::waitUntil([&] { return published.size() == 1; }));
    test::awaitTask(auth.checkSession());
    EXPECT_EQ(published, (QList<bool>{false, false}));

    auto signIn = auth.signInWithGoogle();
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
    ASSERT_TRUE(auth.client()->handleCallback(DevBackend::answerSignInPage(opened.first(), true)));
    test::awaitTask(signIn);
    EXPECT_TRUE(auth.isAuthenticated());
    EXPECT_EQ(auth.currentUser().value(QStringLiteral("email")).toString(),
              QStringLiteral("developer@quelton.local"));

    Preferences::instance().setValue(QStringLiteral("hasCompletedOnboarding"), true);
    Preferences::instance().setValue(QStringLiteral("onboardingCurrentStep"), 3);
    auth.resetAfterSignOut();
    EXPECT_FALSE(auth.isAuthenticated());
    EXPECT_TRUE(auth.currentUser().isEmpty());
    EXPECT_FALSE(Preferences::instance().contains(QStringLiteral("hasCompletedOnboarding")));
    EXPECT_FALSE(Preferences::instance().contains(QStringLiteral("onboardingCurrentStep")));
    auth.resetAfterSignOut(); // nothing left to remove: still fine
}

TEST(AuthManager, FailedSignInLeavesTheStateAlone)
{
    DevBackend backend;
    auto client =
        std::make_unique<BackendClient>(backend.url(), QString(), std::make_unique<MemorySessionStore>());
    QList<QUrl> opened;
    client->setUrlOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    AuthManager auth(std::move(client));
    int notifications = 0;
    QObject::connect(&auth, &AuthManager::isAuthenticatedChanged, [&] { ++notifications; });
    // The construction's own check publishes first; count only what follows it.
    ASSERT_TRUE(test::waitUntil([&] { return notifications == 1; }));
    notifications = 0;

    auto signIn = auth.signInWithGoogle();
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
    ASSERT_TRUE(auth.client()->handleCallback(DevBackend::answerSignInPage(opened.first(), false)));
    try {
        test::awaitTask(signIn);
        ADD_FAILURE() << "the refused sign-in must fail";
    } catch (const BackendError &error) {
        EXPECT_EQ(error.description(), QStringLiteral("The user cancelled the sign-in."));
    }
    EXPECT_EQ(notifications, 0);
    EXPECT_FALSE(auth.isAuthenticated());
}

TEST(BackendClient, ALockedKeychainKeepsTheSessionForThisRunOnly)
{
    class RefusingStore : public SessionStore
    {
    public:
        QCoro::Task<std::optional<QByteArray>> load() override { co_return std::nullopt; }
        QCoro::Task<void> save(QByteArray) override
        {
            throw BackendError(BackendError::Kind::Keychain, QStringLiteral("locked"));
            co_return;
        }
        QCoro::Task<void> remove() override { co_return; }
    };
    DevBackend backend;
    BackendClient client(backend.url(), QString(), std::make_unique<RefusingStore>());
    QList<QUrl> opened;
    client.setUrlOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    auto signIn = client.signInWithOAuth(QStringLiteral("google"), AuthManager::loginCallbackUrl());
    ASSERT_TRUE(test::waitUntil([&] { return !opened.isEmpty(); }));
    ASSERT_TRUE(client.handleCallback(DevBackend::answerSignInPage(opened.first(), true)));
    const BackendSession session = test::awaitTask(std::move(signIn));
    EXPECT_EQ(test::awaitTask(client.currentSession()).accessToken, session.accessToken);
}

namespace {

// A client of a canned server whose store holds a session that must be renewed.
struct CannedFixture
{
    CannedFixture()
    {
        *stored = QByteArray(R"({"access_token":"a","refresh_token":"r","expires_at":1,"user":{}})");
        client = std::make_unique<BackendClient>(server.url(), QString(),
                                                 std::make_unique<InspectableStore>(stored));
    }
    test::CannedHttpServer server;
    std::shared_ptr<std::optional<QByteArray>> stored = std::make_shared<std::optional<QByteArray>>();
    std::unique_ptr<BackendClient> client;
};

QByteArray bigJsonArray(qsizetype bytes)
{
    QByteArray body = "[";
    while (body.size() < bytes)
        body += R"({"platform":"linux","padding":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},)";
    body.chop(1);
    return body + "]";
}

} // namespace

// Only the service's own "this refresh token is invalid" signs the user out; a server
// hiccup or a page from something between us and the service keeps the session.
TEST(BackendClient, OnlyARefusedRefreshTokenEndsTheSession)
{
    const QByteArray portal = "<html><body>Sign in to the hotel Wi-Fi</body></html>";
    const struct
    {
        const char *name;
        test::CannedHttpServer::Answer answer;
        bool keeps;
    } cases[] = {
        {"500 from the service", {500, "application/json", R"({"error":"unexpected_failure"})"}, true},
        {"503 page from a proxy", {503, "text/html", portal}, true},
        {"captive portal page", {200, "text/html", portal}, true},
        {"captive portal asking to log in", {401, "text/html", portal}, true},
        {"oversized answer", {200, "application/json", bigJsonArray(4 << 20)}, true},
        {"refresh token refused",
         {400, "application/json", R"({"error":"invalid_grant","error_description":"x"})"},
         false},
        {"refresh token refused, newer form",
         {401, "application/json", R"({"code":401,"error_code":"refresh_token_not_found","msg":"x"})"},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CannedFixture f;
        f.server.setAnswer(c.answer);
        const BackendError::Kind kind = kindOf([&] { test::awaitTask(f.client->currentSession()); });
        EXPECT_EQ(f.server.requests(), 1);
        EXPECT_EQ(f.stored->has_value(), c.keeps);
        if (c.keeps)
            EXPECT_NE(kind, BackendError::Kind::NoSession);
        else
            EXPECT_EQ(kind, BackendError::Kind::NoSession);
    }
}

TEST(BackendClient, OversizedAnswersAreAbortedUnread)
{
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "with Content-Length" : "until the connection ends");
        CannedFixture f;
        f.server.setAnswer({200, "application/json", bigJsonArray(8 << 20), announced});
        try {
            test::awaitTask(f.client->selectRows(QStringLiteral("remote_config"), QStringLiteral("*"),
                                                 QStringLiteral("platform"), QStringLiteral("linux")));
            ADD_FAILURE() << "an 8 MB answer was read";
        } catch (const BackendError &error) {
            EXPECT_EQ(error.kind(), BackendError::Kind::Decode);
            EXPECT_TRUE(error.description().contains(QStringLiteral("larger than"))) << error.what();
        }
    }
    // Just below the limit is read.
    CannedFixture f;
    f.server.setAnswer({200, "application/json", bigJsonArray(BackendClient::MaxAnswerBytes - 200)});
    EXPECT_FALSE(test::awaitTask(f.client->selectRows(QStringLiteral("remote_config"), QStringLiteral("*"),
                                                      QStringLiteral("platform"), QStringLiteral("linux")))
                     .isEmpty());
}

TEST(BackendClient, TableAndColumnNamesAreCheckedWhole)
{
    CannedFixture f;
    f.server.setAnswer({200, "application/json", "[]"});
    auto select = [&](const char *table, const char *columns, const char *column) {
        return kindOf([&] {
            test::awaitTask(f.client->selectRows(QString::fromUtf8(table), QString::fromUtf8(columns),
                                                 QString::fromUtf8(column), QStringLiteral("v")));
        });
    };
    const struct
    {
        const char *table, *columns, *column;
    } refused[] = {
        {"remote_config\n", "*", "platform"}, {"remote_config", "*", "platform\n"},
        {"remote_config", "a\n", "platform"}, {"remote_config", "a,b&x=y", "platform"},
        {"remote_config", "a,", "platform"},  {"remote_config", "**", "platform"},
        {"remote/config", "*", "platform"},   {"", "*", "platform"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(QStringLiteral("%1 | %2 | %3").arg(r.table, r.columns, r.column).toStdString());
        EXPECT_EQ(select(r.table, r.columns, r.column), BackendError::Kind::Configuration);
    }
    EXPECT_EQ(f.server.requests(), 0) << "nothing refused reaches the network";
    EXPECT_EQ(select("remote_config", "*", "platform"), BackendError::Kind::None);
    EXPECT_EQ(select("remote_config", "min_version,latest_version", "platform"), BackendError::Kind::None);
    EXPECT_EQ(f.server.requests(), 2);
}
