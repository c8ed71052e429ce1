// The settings window's content offscreen: header, tab switching that makes
// each tab anew, the storage totals loaded on show, settings saved on hide.
#include "settings/SettingsView.h"
#include "EngineTestSupport.h"
#include "platform/desktop/PermissionsManager.h"
#include "settings/RecordingTabView.h"
#include "settings/SettingsViewModel.h"
#include "settings/StorageTabView.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

TEST(SettingsView, TabsAreMadeAnewAndTheFiguresLoadOnShow)
{
    auto manager = makeReadyManager();
    auto denied = [] { return desktop::ProbeResult{false, {}}; };
    PermissionsManager permissions({denied, denied, denied});
    int signOuts = 0;
    SettingsServices services;
    services.recordingEngine = manager.get();
    services.permissionsManager = &permissions;
    services.signOut = [&]() -> QCoro::Task<void> {
        ++signOuts;
        co_return;
    };
    SettingsView view(services);
    view.resize(700, 600);
    view.show();

    EXPECT_EQ(view.findChild<QLabel *>(QStringLiteral("versionLabel"))->text(),
              SettingsViewModel::versionText());
    EXPECT_TRUE(qobject_cast<RecordingTabView *>(view.currentTabView()));
    EXPECT_TRUE(waitUntil([&] { return view.model()->hasStorageInfo(); }));

    view.findChild<QPushButton *>(QStringLiteral("tabStorage"))->click();
    QWidget *storage = view.currentTabView();
    EXPECT_TRUE(qobject_cast<StorageTabView *>(storage));
    EXPECT_TRUE(view.findChild<QLabel *>(QStringLiteral("storageUsedPercent")));
    view.findChild<QPushButton *>(QStringLiteral("tabPermissions"))->click();
    view.findChild<QPushButton *>(QStringLiteral("tabStorage"))->click();
    EXPECT_NE(view.currentTabView(), storage);

    view.findChild<QPushButton *>(QStringLiteral("signOutButton"))->click();
    EXPECT_EQ(signOuts, 1);

    RecordingSettings changed = manager->settings();
    changed.targetDisplayID = QStringLiteral("42");
    manager->setSettings(changed);
    view.hide(); // leaving the screen stores the settings
    EXPECT_EQ(RecordingSettings::load().targetDisplayID, QStringLiteral("42"));
}
