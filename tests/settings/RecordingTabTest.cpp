// The recording tab on a real engine: the display picker, the choice written
// into the engine and the preferences, the screen framed, settings reaching
// the services at once, the diagnostic switch.
#include "EngineTestSupport.h"
#include "ScriptedCaptureFactory.h"
#include "core/Preferences.h"
#include "platform/desktop/PermissionsManager.h"
#include "settings/RecordingTabViewModel.h"
#include "store/DebugLog.h"
#include "store/StorageManager.h"
#include "support/TestSupport.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

namespace {

using Entry = RecordingTabViewModel::PickerEntry;

DisplayInfo display(const char *id, int width = 1920, int height = 1080)
{
    return DisplayInfo{QString::fromLatin1(id), QStringLiteral("Display ") + QString::fromLatin1(id), width,
                       height};
}

PermissionsManager::Probes screenProbe(bool screen)
{
    auto answer = [](bool granted) { return [granted] { return desktop::ProbeResult{granted, {}}; }; };
    return {answer(screen), answer(false), answer(false)};
}

} // namespace

TEST(RecordingTab, PickerEntriesByNumberOfDisplays)
{
    EXPECT_EQ(RecordingTabViewModel::pickerEntries({}), (QList<Entry>{{QStringLiteral("Main Display"), {}}}));
    EXPECT_EQ(RecordingTabViewModel::pickerEntries({display("7")}),
              (QList<Entry>{{QStringLiteral("Display 7"), {}}}));
    EXPECT_EQ(RecordingTabViewModel::pickerEntries({display("7"), display("9")}),
              (QList<Entry>{{QStringLiteral("Auto Detect (Main)"), {}},
                            {{}, {}, true},
                            {QStringLiteral("Display 7"), QStringLiteral("7")},
                            {QStringLiteral("Display 9"), QStringLiteral("9")}}));
}

TEST(RecordingTab, ChoosingADisplayStoresItAndFramesTheScreen)
{
    auto manager = makeReadyManager();
    QStringList highlighted;
    RecordingTabViewModel tab(manager.get(), nullptr, [&](const QString &id) { highlighted << id; });
    EXPECT_EQ(tab.displayInfo(), QStringLiteral("No display"));
    EXPECT_EQ(tab.statusTitle(), QStringLiteral("Recording Stopped"));
    EXPECT_TRUE(tab.isPickerEnabled());
    EXPECT_EQ(tab.chunkDurationText(), QStringLiteral("2 minutes"));

    tab.selectCaptureDisplay(QStringLiteral("9"));
    EXPECT_EQ(manager->settings().targetDisplayID, QStringLiteral("9"));
    EXPECT_EQ(RecordingSettings::load().targetDisplayID, QStringLiteral("9"));
    EXPECT_EQ(tab.selectedDisplayTag(), QStringLiteral("9"));

    // Automatic with no listed display: stored as absent, nothing framed.
    tab.selectCaptureDisplay(QString());
    EXPECT_FALSE(manager->settings().targetDisplayID);
    EXPECT_FALSE(RecordingSettings::load().targetDisplayID);
    EXPECT_EQ(highlighted, QStringList{QStringLiteral("9")});
}

TEST(RecordingTab, DisplayListIsReadOnlyWithScreenAccessAndAFailureIsShown)
{
    auto manager = makeReadyManager();
    PermissionsManager denied(screenProbe(false));
    QCoro::waitFor(denied.refreshPermissions());
    RecordingTabViewModel withoutAccess(manager.get(), &denied, {});
    QCoro::waitFor(withoutAccess.loadAvailableDisplaysTask());
    EXPECT_TRUE(withoutAccess.availableDisplays().isEmpty());
    EXPECT_TRUE(withoutAccess.displayListError().isEmpty());

    // Offscreen there is no X server to list displays from: the picker says
    // so instead of offering an empty list as if nothing were connected.
    qunsetenv("DISPLAY");
    PermissionsManager granted(screenProbe(true));
    QCoro::waitFor(granted.refreshPermissions());
    ASSERT_TRUE(waitUntil([&] { return granted.hasScreenRecordingPermission(); }));
    RecordingTabViewModel withAccess(manager.get(), &granted, {});
    QCoro::waitFor(withAccess.loadAvailableDisplaysTask());
    EXPECT_FALSE(withAccess.displayListError().isEmpty());
}

TEST(RecordingTab, ASettingReachesTheServicesBeforeItIsSaved)
{
    auto manager = makeReadyManager();
    RecordingSettings settings = manager->settings();
    settings.storageCap = 12'345'000'000LL;
    manager->setSettings(settings);
    const StorageInfo info = QCoro::waitFor(manager->storageManager()->getStorageInfo());
    EXPECT_EQ(info.totalCap, 12'345'000'000LL);
}

TEST(RecordingTab, DiagnosticSwitchSetsTheFlagAndThePreference)
{
    auto manager = makeReadyManager();
    RecordingTabViewModel tab(manager.get(), nullptr, {});
    tab.setDiagnosticsLogging(true);
    EXPECT_TRUE(diagnosticsLoggingEnabled());
    EXPECT_TRUE(Preferences::instance().boolValue(DiagnosticsLoggingPreferenceKey, false));
    tab.setDiagnosticsLogging(false);
    EXPECT_FALSE(diagnosticsLoggingEnabled());
    EXPECT_FALSE(Preferences::instance().boolValue(DiagnosticsLoggingPreferenceKey, true));
}

TEST(RecordingTab, TheEngineErrorShowsUntilRecordingStartsAgain)
{
    auto manager = makeReadyManager();
    auto captures = std::make_shared<ScriptedCaptureFactory>();
    manager->setCaptureFactory(captures);
    RecordingTabViewModel tab(manager.get(), nullptr, {});
    int changes = 0;
    QObject::connect(&tab, &RecordingTabViewModel::statusChanged, [&] { ++changes; });

    captures->screenStartError =
        CaptureError(CaptureError::Kind::displayLost, QStringLiteral("Display lost"));
    QCoro::waitFor(manager->startRecording());
    EXPECT_TRUE(tab.errorText().contains(QStringLiteral("Display lost"))) << tab.errorText().toStdString();
    EXPECT_GT(changes, 0);

    QCoro::waitFor(manager->startRecording());
    ASSERT_TRUE(manager->isRecording());
    EXPECT_TRUE(tab.errorText().isEmpty());
    QCoro::waitFor(manager->stopRecording());
    EXPECT_TRUE(tab.errorText().isEmpty());
}
