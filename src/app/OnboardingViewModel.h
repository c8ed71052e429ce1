#pragma once

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace quelton {

class PermissionsManager;

// State and rules of the six-step first-run guide: the step (kept in the
// preference "onboardingCurrentStep" so a guide left by quitting resumes
// there), completion ("hasCompletedOnboarding"), each step's action button
// from the permission state, the two pre-prompt alerts and the language
// asset rows.
//
// The embedding service is optional and read by property: when it publishes
// "russianAssetStatus"/"englishAssetStatus" (0 available, 1 missing,
// 2 downloading, 3 error) and offers `requestAssets(QString script)`, the AI
// models step follows it; without one both rows read "missing" and the
// download does nothing.
//
// Threads: the GUI thread.
class OnboardingViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int currentStep READ currentStep NOTIFY currentStepChanged)
    Q_PROPERTY(bool showingScreenPrompt READ showingScreenPrompt NOTIFY promptsChanged)
    Q_PROPERTY(bool showingAudioPrompt READ showingAudioPrompt NOTIFY promptsChanged)
public:
    enum class SlideDirection
    {
        Forward,
        Backward
    };
    enum class AssetStatus
    {
        Available = 0,
        Missing = 1,
        Downloading = 2,
        Error = 3
    };
    enum class Action
    {
        None = 0,
        ShowScreenPrompt,
        ShowAudioPrompt,
        OpenMicrophoneSettings,
        RequestAccessibility
    };

    struct StepConfig
    {
        QString icon;
        QColor iconColor;
        QString title;
        QString body;
    };

    // The one button of a permission step.
    struct ActionButton
    {
        QString label;
        bool disabledStyle = false; // green "granted" look
        bool enabled = true;
        Action action = Action::None;
    };

    OnboardingViewModel(PermissionsManager *permissionsManager, QObject *embeddingService,
                        QObject *parent = nullptr);

    static const QList<StepConfig> &steps();
    int stepCount() const { return int(steps().size()); }
    // The stored step; an index outside the list reads as 0 until
    // restoreStep stores 0.
    int currentStep() const;
    SlideDirection slideDirection() const { return m_slideDirection; }
    bool showingScreenPrompt() const { return m_showingScreenPrompt; }
    bool showingAudioPrompt() const { return m_showingAudioPrompt; }
    QString primaryButtonTitle() const;
    bool showsBackButton() const { return currentStep() > 0; }

    void goToStep(bool backward);
    void advance();
    void restoreStep();

    // Permission steps 1–3; absent for the others.
    std::optional<ActionButton> actionButton(int step) const;
    // On a permission step that is not granted: why, and what to do on this
    // desktop (the probe's reason and its advice); empty otherwise.
    QString permissionHelp(int step) const;
    void triggerAction(Action action);
    // The pre-prompt alerts: "Continue" asks, "Cancel" only closes.
    void answerScreenPrompt(bool continueRequest);
    void answerAudioPrompt(bool continueRequest);

    AssetStatus assetStatus(const QString &script) const; // "Cyrillic" or "Latin"
    void downloadAssets(const QString &script);
    // The last step's button.
    void showMenuBarHighlight();

signals:
    void currentStepChanged();
    void promptsChanged();
    // A permission or asset status changed: redraw the action area.
    void actionAreaChanged();

private:
    void setCurrentStep(int step);

    PermissionsManager *m_permissionsManager;
    QObject *m_embeddingService;
    SlideDirection m_slideDirection = SlideDirection::Forward;
    bool m_showingScreenPrompt = false;
    bool m_showingAudioPrompt = false;
};

} // namespace quelton
