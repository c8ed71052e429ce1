#pragma once

#include <QCoro/QCoroTask>

#include <QString>

#include <functional>

namespace quelton {

class AskAIManager;
class ModelService;
class PermissionsManager;
class RecordingManager;

// The long-lived services the settings window shows and drives, owned by the
// application; the window only holds references to them.
struct SettingsServices
{
    RecordingManager *recordingEngine = nullptr;
    PermissionsManager *permissionsManager = nullptr;
    ModelService *modelService = nullptr;
    AskAIManager *askAIManager = nullptr;
    // Frames one display for a moment.
    std::function<void(const QString &displayID)> highlightDisplay;
    // The application's sign-out (stops recording, signs out at the backend,
    // resets the local account state).
    std::function<QCoro::Task<void>()> signOut;
};

} // namespace quelton
