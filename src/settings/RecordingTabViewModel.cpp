#include "settings/RecordingTabViewModel.h"

#include "platform/desktop/PermissionsManager.h"
#include "recording/RecordingManager.h"
#include "settings/SettingsTexts.h"
#include "store/DebugLog.h"

#include <QPointer>

#include <exception>

namespace quelton {

RecordingTabViewModel::RecordingTabViewModel(RecordingManager *recordingEngine,
                                             PermissionsManager *permissionsManager, Highlighter highlight,
                                             QObject *parent)
    : QObject(parent), m_recordingEngine(recordingEngine), m_permissionsManager(permissionsManager),
      m_highlight(std::move(highlight))
{
    // The status follows the engine while the tab is shown: a recording
    // started from the tray shows here at once.
    connect(recordingEngine, &RecordingManager::isRecordingChanged, this,
            &RecordingTabViewModel::refreshFromEngine);
    connect(recordingEngine, &RecordingManager::currentDisplayChanged, this,
            &RecordingTabViewModel::refreshFromEngine);
    connect(recordingEngine, &RecordingManager::errorChanged, this, &RecordingTabViewModel::statusChanged);
    connect(recordingEngine, &RecordingManager::settingsChanged, this,
            &RecordingTabViewModel::settingsChanged);
    refreshFromEngine();
}

QString RecordingTabViewModel::errorText() const
{
    return m_recordingEngine->shownErrorDescription();
}

QString RecordingTabViewModel::statusTitle() const
{
    return m_isRecording ? QStringLiteral("Recording Active") : QStringLiteral("Recording Stopped");
}

QString RecordingTabViewModel::settingsFooter() const
{
    return m_isRecording ? QStringLiteral("Stop recording to change display settings.")
                         : QStringLiteral("Select which display you want to record.");
}

QList<RecordingTabViewModel::PickerEntry> RecordingTabViewModel::pickerEntries() const
{
    return pickerEntries(m_availableDisplays);
}

QList<RecordingTabViewModel::PickerEntry>
RecordingTabViewModel::pickerEntries(const QList<DisplayInfo> &displays)
{
    if (displays.isEmpty())
        return {{QStringLiteral("Main Display"), QString()}};
    if (displays.size() == 1)
        return {{displays.first().name, QString()}};
    QList<PickerEntry> entries{{QStringLiteral("Auto Detect (Main)"), QString()}, {{}, {}, true}};
    for (const DisplayInfo &display : displays)
        entries.append({display.name, display.id});
    return entries;
}

QString RecordingTabViewModel::selectedDisplayTag() const
{
    return m_recordingEngine->settings().targetDisplayID.value_or(QString());
}

QString RecordingTabViewModel::frameRateText() const
{
    return settingstexts::frameRateText(m_recordingEngine->settings());
}

QString RecordingTabViewModel::resolutionText() const
{
    return settingstexts::resolutionText(m_recordingEngine->settings());
}

QString RecordingTabViewModel::codecText() const
{
    return settingstexts::codecText(m_recordingEngine->settings());
}

QString RecordingTabViewModel::chunkDurationText() const
{
    return settingstexts::chunkDurationText(m_recordingEngine->settings());
}

void RecordingTabViewModel::statusShown()
{
    refreshFromEngine();
    loadAvailableDisplays();
}

void RecordingTabViewModel::refreshFromEngine()
{
    m_isRecording = m_recordingEngine->isRecording();
    m_displayInfo = settingstexts::displayText(m_recordingEngine->currentDisplay());
    emit statusChanged();
    emit settingsChanged();
}

void RecordingTabViewModel::loadAvailableDisplays()
{
    loadAvailableDisplaysTask();
}

QCoro::Task<void> RecordingTabViewModel::loadAvailableDisplaysTask()
{
    if (!m_permissionsManager || !m_permissionsManager->hasScreenRecordingPermission())
        co_return;
    QPointer<RecordingTabViewModel> self(this);
    try {
        QList<DisplayInfo> displays = co_await m_permissionsManager->fetchAvailableDisplays();
        if (!self)
            co_return;
        m_availableDisplays = std::move(displays);
        m_displayListError.clear();
    } catch (const std::exception &error) {
        if (!self)
            co_return;
        // The old entries stay; the picker says why the list is not current.
        m_displayListError =
            QStringLiteral("Could not read the list of displays: ") + QString::fromUtf8(error.what());
    }
    emit displaysChanged();
}

void RecordingTabViewModel::selectCaptureDisplay(const QString &id)
{
    RecordingSettings settings = m_recordingEngine->settings();
    settings.targetDisplayID = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    m_recordingEngine->setSettings(settings);
    m_recordingEngine->saveSettings();
    if (!m_highlight)
        return;
    if (!id.isEmpty())
        m_highlight(id);
    else if (!m_availableDisplays.isEmpty())
        m_highlight(m_availableDisplays.first().id);
}

bool RecordingTabViewModel::diagnosticsLogging() const
{
    return diagnosticsLoggingEnabled();
}

void RecordingTabViewModel::setDiagnosticsLogging(bool enabled)
{
    setDiagnosticsLoggingEnabled(enabled);
    emit diagnosticsLoggingChanged();
}

} // namespace quelton
