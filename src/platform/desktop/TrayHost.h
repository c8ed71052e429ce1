#pragma once

#include <QObject>

#include <optional>

namespace quelton::desktop {

// What kind of tray the desktop offers. A StatusNotifierItem host (KDE,
// GNOME with the AppIndicator extension) draws the tray menu itself, so menu
// rows cannot be widgets there, and it tells nobody where the icon is; an
// XEmbed tray shows the application's own menu.
//
// The question goes to the session bus without waiting: `answered` follows
// once, on the GUI thread. Without a session bus the answer is "no".
//
// Threads: the GUI thread.
class TrayHost : public QObject
{
    Q_OBJECT
public:
    explicit TrayHost(QObject *parent = nullptr);

    // Asks whether a StatusNotifierItem watcher runs on the session bus.
    void probe();
    // The last answer; empty until the first one.
    std::optional<bool> isStatusNotifierHost() const { return m_isStatusNotifierHost; }

signals:
    void answered(bool isStatusNotifierHost);

private:
    void setAnswer(bool isStatusNotifierHost);

    std::optional<bool> m_isStatusNotifierHost;
};

} // namespace quelton::desktop
