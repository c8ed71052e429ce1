#pragma once

#include "store/StorageInfo.h"

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

namespace quelton {

class RecordingManager;

// State and actions of the settings window's root: the version text, the
// selected tab, the storage totals that the storage tab shows (they outlive
// a tab switch), saving the recording settings when the content leaves the
// screen, and sign-out.
//
// Threads: the GUI thread.
class SettingsViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int selectedTab READ selectedTab WRITE setSelectedTab NOTIFY selectedTabChanged)
    Q_PROPERTY(bool hasStorageInfo READ hasStorageInfo NOTIFY storageInfoChanged)
public:
    enum class Tab
    {
        Recording = 0,
        Storage = 1,
        Permissions = 2,
        Models = 3
    };

    // `signOut` is the application's one sign-out path (it stops recording,
    // signs out at the backend and resets the local account state).
    SettingsViewModel(RecordingManager *recordingEngine, std::function<QCoro::Task<void>()> signOut,
                      QObject *parent = nullptr);

    RecordingManager *recordingEngine() const { return m_recordingEngine; }

    // "v" followed by the application's version.
    static QString versionText();
    // 0, 1 and 2 select the first three tabs; every other value the models tab.
    static Tab tabFor(int selection);

    int selectedTab() const { return m_selectedTab; }
    void setSelectedTab(int tab);
    Tab currentTab() const { return tabFor(m_selectedTab); }

    bool hasStorageInfo() const { return m_storageInfo.has_value(); }
    const std::optional<StorageInfo> &storageInfo() const { return m_storageInfo; }

    // The content came on screen: loads the storage totals.
    void contentShown();
    // The content left the screen: stores the recording settings.
    void contentHidden();

    // Reloads the storage totals; a failure keeps the last ones and prints
    // "Failed to load storage info: <reason>".
    QCoro::Task<void> loadStorageInfo();
    // Starts loadStorageInfo and returns at once (what the storage tab calls).
    void startLoadingStorageInfo();

    // Starts the sign-out and returns at once.
    void signOut();

signals:
    void selectedTabChanged();
    void storageInfoChanged();

private:
    RecordingManager *m_recordingEngine;
    std::function<QCoro::Task<void>()> m_signOut;
    int m_selectedTab = 0;
    std::optional<StorageInfo> m_storageInfo;
};

} // namespace quelton
