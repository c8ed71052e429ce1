#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace quelton {

class PermissionsManager;

// State and rules of the permissions tab: one row each for screen
// recording, the microphone and the focused window, showing whether it works
// and offering to ask again or to open the desktop's settings. Screen and
// microphone are asked for only after a pre-prompt that says why.
//
// Threads: the GUI thread.
class PermissionsTabViewModel : public QObject
{
    Q_OBJECT
public:
    enum class Row
    {
        Screen,
        Microphone,
        Accessibility
    };
    // What a row's buttons do.
    enum class Action
    {
        ShowScreenPrompt,
        ShowMicrophonePrompt,
        RequestAccessibility,
        OpenScreenSettings,
        OpenMicrophoneSettings,
        OpenAccessibilitySettings
    };
    struct Button
    {
        QString label;
        Action action;
        bool operator==(const Button &) const = default;
    };

    explicit PermissionsTabViewModel(PermissionsManager *permissionsManager, QObject *parent = nullptr);

    static QString header(Row row);
    static QString title(Row row);
    bool isGranted(Row row) const;
    QString statusText(Row row) const; // "Granted" / "Not Granted"
    // Empty when the section has no footer.
    QString footer(Row row) const;
    bool isFooterWarning(Row row) const;
    QList<Button> buttons(Row row) const;

    static QString screenPromptTitle();
    static QString screenPromptMessage();
    static QString microphonePromptTitle();
    static QString microphonePromptMessage();

    // The tab came on screen: probes again (off the GUI thread).
    void tabShown();
    // A row's button.
    void trigger(Action action);
    // "Continue" in a pre-prompt.
    void continueScreenPrompt();
    void continueMicrophonePrompt();

signals:
    void changed();
    void screenPromptRequested();
    void microphonePromptRequested();

private:
    PermissionsManager *m_permissionsManager;
};

} // namespace quelton
