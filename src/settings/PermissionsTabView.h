#pragma once

#include <QWidget>

namespace quelton {

class PermissionsTabViewModel;
class SettingsSection;

// The "Permissions" tab: screen recording, microphone and focused-window
// rows with their buttons, and the pre-prompts before a request.
class PermissionsTabView : public QWidget
{
    Q_OBJECT
public:
    explicit PermissionsTabView(PermissionsTabViewModel *model, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();
    void showPrompt(const QString &title, const QString &message, std::function<void()> onContinue);

    PermissionsTabViewModel *m_model;
    QList<SettingsSection *> m_sections;
    bool m_shownOnce = false;
};

} // namespace quelton
