#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace quelton {

class BusyIndicator;
class RecordingManager;

// A recording row of the tray menu: title, shortcut label (or a spinner
// while the engine is starting), and an on/off switch that follows the
// engine live while the menu is open. A click asks for the toggle, except
// while starting.
class MenuItemToggle : public QWidget
{
    Q_OBJECT
public:
    enum class ToggleType { Screen, Audio };

    MenuItemToggle(RecordingManager *engine, ToggleType type, const QString &title, const QString &keyEquivalent,
                   std::function<void(bool)> onToggle, QWidget *parent = nullptr);

    bool isOn() const;
    bool isStarting() const;
    void handleTap();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QPointer<RecordingManager> m_engine;
    ToggleType m_type;
    QString m_title;
    QString m_keyEquivalent;
    std::function<void(bool)> m_onToggle;
    BusyIndicator *m_spinner;
    bool m_hovered = false;
};

} // namespace quelton
