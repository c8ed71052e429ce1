#include "platform/backend/KeychainSessionStore.h"
#include "platform/backend/BackendError.h"
#include "support/AwaitTask.h"

#include <QUuid>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

using namespace quelton;

// Runs inside the test session's unlocked gnome-keyring.
TEST(KeychainSessionStore, SavesLoadsAndRemovesTheSession)
{
    const QString key = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    KeychainSessionStore store(QStringLiteral("Quelton Test"), key);
    EXPECT_FALSE(test::awaitTask(store.load()).has_value());

    const QByteArray session = R"({"access_token":"a","refresh_token":"r","expires_at":1,"user":{}})";
    test::awaitTask(store.save(session));
    KeychainSessionStore again(QStringLiteral("Quelton Test"), key);
    EXPECT_EQ(test::awaitTask(again.load()).value_or(QByteArray()), session);

    test::awaitTask(store.remove());
    EXPECT_FALSE(test::awaitTask(again.load()).has_value());
    EXPECT_NO_THROW(test::awaitTask(store.remove())) << "removing nothing succeeds";
}
