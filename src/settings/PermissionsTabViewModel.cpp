#include "settings/PermissionsTabViewModel.h"

#include "platform/desktop/PermissionsManager.h"

namespace quelton {

PermissionsTabViewModel::PermissionsTabViewModel(PermissionsManager *permissionsManager, QObject *parent)
    : QObject(parent), m_permissionsManager(permissionsManager)
{
    for (auto signal :
         {&PermissionsManager::hasScreenRecordingPermissionChanged,
          &PermissionsManager::hasMicrophonePermissionChanged, &PermissionsManager::microphoneStatusChanged,
          &PermissionsManager::hasAccessibilityPermissionChanged})
        connect(permissionsManager, signal, this, &PermissionsTabViewModel::changed);
}

QString PermissionsTabViewModel::header(Row row)
{
    switch (row) {
    case Row::Screen:
        return QStringLiteral("Screen Recording");
    case Row::Microphone:
        return QStringLiteral("Microphone");
    case Row::Accessibility:
        return QStringLiteral("Accessibility");
    }
    return {};
}

QString PermissionsTabViewModel::title(Row row)
{
    return row == Row::Microphone ? QStringLiteral("Audio Recording") : header(row);
}

bool PermissionsTabViewModel::isGranted(Row row) const
{
    switch (row) {
    case Row::Screen:
        return m_permissionsManager->hasScreenRecordingPermission();
    case Row::Microphone:
        return m_permissionsManager->hasMicrophonePermission();
    case Row::Accessibility:
        return m_permissionsManager->hasAccessibilityPermission();
    }
    return false;
}

QString PermissionsTabViewModel::statusText(Row row) const
{
    return isGranted(row) ? QStringLiteral("Granted") : QStringLiteral("Not Granted");
}

bool PermissionsTabViewModel::isFooterWarning(Row row) const
{
    return row == Row::Microphone && m_permissionsManager->microphoneStatus() == PermissionsManager::Denied;
}

QString PermissionsTabViewModel::footer(Row row) const
{
    switch (row) {
    case Row::Screen:
        return isGranted(row) ? QString() : QStringLiteral("Required to capture your screen.");
    case Row::Microphone:
        if (isFooterWarning(row))
            return QStringLiteral("Microphone access is denied. Please enable it in system settings > "
                                  "Privacy & Security > Microphone.");
        return QStringLiteral("Required for voice memories and audio context.");
    case Row::Accessibility:
        return QStringLiteral("Optional — lets Quelton read the active window's title (e.g. which document "
                              "or browser tab), not just the app name. Without it, search still works, just "
                              "with less detail about what was on screen.");
    }
    return {};
}

QList<PermissionsTabViewModel::Button> PermissionsTabViewModel::buttons(Row row) const
{
    const QString request = QStringLiteral("Request");
    const QString settings = QStringLiteral("Settings");
    switch (row) {
    case Row::Screen:
        if (isGranted(row))
            return {{settings, Action::OpenScreenSettings}};
        return {{request, Action::ShowScreenPrompt}};
    case Row::Microphone:
        if (m_permissionsManager->microphoneStatus() == PermissionsManager::Denied || isGranted(row))
            return {{settings, Action::OpenMicrophoneSettings}};
        return {{request, Action::ShowMicrophonePrompt}};
    case Row::Accessibility:
        if (isGranted(row))
            return {{settings, Action::OpenAccessibilitySettings}};
        return {{request, Action::RequestAccessibility}, {settings, Action::OpenAccessibilitySettings}};
    }
    return {};
}

QString PermissionsTabViewModel::screenPromptTitle()
{
    return QStringLiteral("Screen Recording Required");
}

QString PermissionsTabViewModel::screenPromptMessage()
{
    return QStringLiteral(
        "Quelton needs to record your screen to create a visual timeline of your active apps "
        "and documents. Your screen data is processed entirely locally and never leaves "
        "your computer.");
}

QString PermissionsTabViewModel::microphonePromptTitle()
{
    return QStringLiteral("Microphone Required");
}

QString PermissionsTabViewModel::microphonePromptMessage()
{
    return QStringLiteral(
        "Quelton needs your microphone to transcribe your meetings and voice notes. All audio "
        "is processed privately on your device.");
}

void PermissionsTabViewModel::tabShown()
{
    m_permissionsManager->checkPermissions();
}

void PermissionsTabViewModel::trigger(Action action)
{
    switch (action) {
    case Action::ShowScreenPrompt:
        emit screenPromptRequested();
        break;
    case Action::ShowMicrophonePrompt:
        emit microphonePromptRequested();
        break;
    case Action::RequestAccessibility:
        m_permissionsManager->requestAccessibilityPermission();
        break;
    case Action::OpenScreenSettings:
        m_permissionsManager->openScreenRecordingSettings();
        break;
    case Action::OpenMicrophoneSettings:
        m_permissionsManager->openMicrophoneSettings();
        break;
    case Action::OpenAccessibilitySettings:
        m_permissionsManager->openAccessibilitySettings();
        break;
    }
}

void PermissionsTabViewModel::continueScreenPrompt()
{
    m_permissionsManager->requestScreenRecordingPermission();
}

void PermissionsTabViewModel::continueMicrophonePrompt()
{
    // The request runs to its end on its own; the rows follow the manager.
    m_permissionsManager->requestMicrophonePermission();
}

} // namespace quelton
