#include "settings/SettingsViewModel.h"

#include "recording/RecordingManager.h"
#include "store/DebugLog.h"
#include "store/StorageManager.h"

#include <QPointer>

#include <exception>

namespace quelton {

namespace {

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

SettingsViewModel::SettingsViewModel(RecordingManager *recordingEngine,
                                     std::function<QCoro::Task<void>()> signOut, QObject *parent)
    : QObject(parent), m_recordingEngine(recordingEngine), m_signOut(std::move(signOut))
{}

QString SettingsViewModel::versionText()
{
    return QStringLiteral("v") + appVersionString();
}

SettingsViewModel::Tab SettingsViewModel::tabFor(int selection)
{
    switch (selection) {
    case 0:
        return Tab::Recording;
    case 1:
        return Tab::Storage;
    case 2:
        return Tab::Permissions;
    default:
        return Tab::Models;
    }
}

void SettingsViewModel::setSelectedTab(int tab)
{
    m_selectedTab = tab;
    emit selectedTabChanged();
}

void SettingsViewModel::contentShown()
{
    startLoadingStorageInfo();
}

void SettingsViewModel::contentHidden()
{
    if (m_recordingEngine)
        m_recordingEngine->saveSettings();
}

QCoro::Task<void> SettingsViewModel::loadStorageInfo()
{
    QPointer<SettingsViewModel> self(this);
    if (!m_recordingEngine || !m_recordingEngine->storageManager())
        co_return;
    try {
        StorageInfo info = co_await m_recordingEngine->storageManager()->getStorageInfo();
        if (!self)
            co_return;
        m_storageInfo = std::move(info);
        emit storageInfoChanged();
    } catch (const std::exception &error) {
        printLine(QStringLiteral("Failed to load storage info: ") + describe(error));
    }
}

void SettingsViewModel::startLoadingStorageInfo()
{
    [](QPointer<SettingsViewModel> self) -> QCoro::Task<void> {
        if (self)
            co_await self->loadStorageInfo();
    }(this);
}

void SettingsViewModel::signOut()
{
    if (!m_signOut)
        return;
    [](std::function<QCoro::Task<void>()> action) -> QCoro::Task<void> { co_await action(); }(m_signOut);
}

} // namespace quelton
