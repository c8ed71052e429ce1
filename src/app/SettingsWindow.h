#pragma once

#include <QWidget>

namespace quelton {

class AppRootView;

// The one window that serves as login, onboarding and settings window. Its
// content is AppRootView; its dressing follows the set-up state (signed in
// and onboarded): a titled "Quelton Settings" window with its buttons, or a
// chromeless "Quelton" window that can be dragged by its background. It
// floats above ordinary windows and remembers its position
// ("SettingsWindowFrame" in the preferences).
class SettingsWindow : public QWidget
{
    Q_OBJECT
public:
    explicit SettingsWindow(AppRootView *rootView);
    ~SettingsWindow() override;

    AppRootView *rootView() const { return m_rootView; }
    // Applies the dressing of the set-up state.
    void configure(bool isSetUp);
    bool isMovableByBackground() const { return m_movableByBackground; }
    void setMovableByBackground(bool movable) { m_movableByBackground = movable; }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void followRootViewSize();
    void saveFrame();

    AppRootView *m_rootView;
    bool m_movableByBackground = true;
    bool m_restoredFrame = false;
};

} // namespace quelton
