#include "core/EventBus.h"
#include "core/Events.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace quelton;

TEST(EventBus, DeliversPostsFromOtherThreadsOnTheGuiThread)
{
    QStringList names;
    QVariantMap info;
    bool onGuiThread = true;
    auto connection = QObject::connect(&EventBus::instance(), &EventBus::posted,
                                       [&](const QString &name, const QVariantMap &userInfo) {
                                           names << name;
                                           info = userInfo;
                                           onGuiThread &= QThread::currentThread() == qApp->thread();
                                       });
    EventBus::instance().post(events::RecordingDidStop);
    std::thread worker([] {
        EventBus::instance().post(events::TranscriptionUpdated, {{"recordingID", "abc"}});
    });
    worker.join();
    ASSERT_TRUE(test::waitUntil([&] { return names.size() == 2; }));
    EXPECT_EQ(names, (QStringList{"com.quelt.recordingDidStop", "Quelt.TranscriptionUpdated"}));
    EXPECT_EQ(info.value("recordingID").toString(), "abc");
    EXPECT_TRUE(onGuiThread);
    QObject::disconnect(connection);
}
