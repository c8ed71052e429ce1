#include "app/OnboardingViewModel.h"

#include "core/EventBus.h"
#include "core/Events.h"
#include "core/Preferences.h"
#include "platform/desktop/PermissionsManager.h"

#include <QMetaProperty>

namespace quelton {

namespace {

const QString CompletedKey = QStringLiteral("hasCompletedOnboarding");
const QString StepKey = QStringLiteral("onboardingCurrentStep");

const char *statusProperty(const QString &script)
{
    return script == QLatin1String("Cyrillic") ? "russianAssetStatus" : "englishAssetStatus";
}

} // namespace

const QList<OnboardingViewModel::StepConfig> &OnboardingViewModel::steps()
{
    static const QList<StepConfig> list = {
        {QStringLiteral("sparkles"), QColor(175, 82, 222), QStringLiteral("Welcome to Quelton"),
         QStringLiteral(
             "Records your screen and audio locally. Transcribes speech on-device — nothing leaves your "
             "computer.")},
        {QStringLiteral("menubar.rectangle"), QColor(0, 122, 255), QStringLiteral("Screen Recording"),
         QStringLiteral(
             "Quelton needs Screen Recording permission to capture your activity. After granting access in "
             "system settings, relaunch the app.")},
        {QStringLiteral("mic.fill"), QColor(255, 149, 0), QStringLiteral("Microphone"),
         QStringLiteral(
             "Microphone access lets Quelton transcribe your voice and identify speakers in system audio.")},
        {QStringLiteral("accessibility"), QColor(255, 45, 85), QStringLiteral("Window Titles (Optional)"),
         QStringLiteral(
             "Accessibility access lets Quelton read the title of your active window (e.g. which document "
             "or browser tab) alongside your recordings. Without it, search still works — just with less "
             "detail about what was on screen.")},
        {QStringLiteral("brain"), QColor(48, 176, 199), QStringLiteral("AI Models"),
         QStringLiteral(
             "Semantic search requires on-device language models (~200 MB each). Downloaded once, stored "
             "locally.")},
        {QStringLiteral("cursorarrow.rays"), QColor(52, 199, 89), QStringLiteral("Try it out"),
         QStringLiteral(
             "Recording lives in the Quelton icon at the top of your screen. Tap the button below to see "
             "where it is — then press Super+Shift+T anytime to open your timeline.")},
    };
    return list;
}

OnboardingViewModel::OnboardingViewModel(PermissionsManager *permissionsManager, QObject *embeddingService,
                                         QObject *parent)
    : QObject(parent), m_permissionsManager(permissionsManager), m_embeddingService(embeddingService)
{
    for (auto signal :
         {&PermissionsManager::hasScreenRecordingPermissionChanged,
          &PermissionsManager::hasMicrophonePermissionChanged, &PermissionsManager::microphoneStatusChanged,
          &PermissionsManager::hasAccessibilityPermissionChanged, &PermissionsManager::probesAnswered})
        connect(m_permissionsManager, signal, this, &OnboardingViewModel::actionAreaChanged);
    if (m_embeddingService) {
        const QMetaObject *meta = m_embeddingService->metaObject();
        const QMetaMethod notify = metaObject()->method(metaObject()->indexOfSignal("actionAreaChanged()"));
        for (const char *name : {"russianAssetStatus", "englishAssetStatus"}) {
            const int index = meta->indexOfProperty(name);
            if (index >= 0 && meta->property(index).hasNotifySignal())
                connect(m_embeddingService, meta->property(index).notifySignal(), this, notify);
        }
    }
    connect(&Preferences::instance(), &Preferences::changed, this, [this](const QString &key) {
        if (key == StepKey)
            emit currentStepChanged();
    });
}

int OnboardingViewModel::currentStep() const
{
    const qlonglong step = Preferences::instance().value(StepKey, 0).toLongLong();
    return (step < 0 || step >= stepCount()) ? 0 : int(step);
}

void OnboardingViewModel::setCurrentStep(int step)
{
    Preferences::instance().setValue(StepKey, step);
}

QString OnboardingViewModel::primaryButtonTitle() const
{
    return currentStep() == stepCount() - 1 ? QStringLiteral("Close") : QStringLiteral("Next");
}

void OnboardingViewModel::goToStep(bool backward)
{
    const int target = currentStep() + (backward ? -1 : 1);
    if (target < 0 || target >= stepCount())
        return;
    m_slideDirection = backward ? SlideDirection::Backward : SlideDirection::Forward;
    setCurrentStep(target);
}

void OnboardingViewModel::advance()
{
    if (currentStep() == stepCount() - 1) {
        setCurrentStep(0);
        Preferences::instance().setValue(CompletedKey, true);
        return;
    }
    goToStep(false);
}

void OnboardingViewModel::restoreStep()
{
    m_permissionsManager->checkPermissions();
    const qlonglong stored = Preferences::instance().value(StepKey, 0).toLongLong();
    if (stored < 0 || stored >= stepCount())
        setCurrentStep(0);
}

QString OnboardingViewModel::permissionHelp(int step) const
{
    switch (step) {
    case 1:
        return m_permissionsManager->screenProbe().help();
    case 2:
        return m_permissionsManager->microphoneProbe().help();
    case 3:
        return m_permissionsManager->focusedWindowProbe().help();
    default:
        return {};
    }
}

std::optional<OnboardingViewModel::ActionButton> OnboardingViewModel::actionButton(int step) const
{
    const ActionButton granted{QStringLiteral("Granted ✓"), true, false, Action::None};
    const QString request = QStringLiteral("Request Access");
    switch (step) {
    case 1:
        if (m_permissionsManager->hasScreenRecordingPermission())
            return granted;
        return ActionButton{request, false, true, Action::ShowScreenPrompt};
    case 2:
        if (m_permissionsManager->hasMicrophonePermission())
            return granted;
        if (m_permissionsManager->microphoneStatus() == PermissionsManager::Denied)
            return ActionButton{QStringLiteral("Open Settings"), false, true, Action::OpenMicrophoneSettings};
        return ActionButton{request, false, true, Action::ShowAudioPrompt};
    case 3:
        if (m_permissionsManager->hasAccessibilityPermission())
            return granted;
        return ActionButton{request, false, true, Action::RequestAccessibility};
    default:
        return std::nullopt;
    }
}

void OnboardingViewModel::triggerAction(Action action)
{
    switch (action) {
    case Action::ShowScreenPrompt:
        m_showingScreenPrompt = true;
        emit promptsChanged();
        break;
    case Action::ShowAudioPrompt:
        m_showingAudioPrompt = true;
        emit promptsChanged();
        break;
    case Action::OpenMicrophoneSettings:
        m_permissionsManager->openMicrophoneSettings();
        break;
    case Action::RequestAccessibility:
        m_permissionsManager->requestAccessibilityPermission();
        break;
    case Action::None:
        break;
    }
}

void OnboardingViewModel::answerScreenPrompt(bool continueRequest)
{
    m_showingScreenPrompt = false;
    emit promptsChanged();
    if (continueRequest)
        m_permissionsManager->requestScreenRecordingPermission();
}

void OnboardingViewModel::answerAudioPrompt(bool continueRequest)
{
    m_showingAudioPrompt = false;
    emit promptsChanged();
    if (continueRequest)
        m_permissionsManager->requestMicrophonePermission(); // runs on; its answer shows on the button
}

OnboardingViewModel::AssetStatus OnboardingViewModel::assetStatus(const QString &script) const
{
    if (!m_embeddingService)
        return AssetStatus::Missing;
    const QVariant value = m_embeddingService->property(statusProperty(script));
    if (!value.isValid())
        return AssetStatus::Missing;
    const int status = value.toInt();
    return (status >= 0 && status <= 3) ? AssetStatus(status) : AssetStatus::Missing;
}

void OnboardingViewModel::downloadAssets(const QString &script)
{
    if (!m_embeddingService)
        return;
    const QMetaObject *meta = m_embeddingService->metaObject();
    if (meta->indexOfMethod("requestAssets(QString)") < 0)
        return;
    const int index = meta->indexOfProperty(statusProperty(script));
    if (index >= 0 && meta->property(index).isWritable())
        m_embeddingService->setProperty(statusProperty(script), int(AssetStatus::Downloading));
    QMetaObject::invokeMethod(m_embeddingService, "requestAssets", Q_ARG(QString, script));
}

void OnboardingViewModel::showMenuBarHighlight()
{
    EventBus::instance().post(events::RequestHighlightMenuBar);
}

} // namespace quelton
