#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace quelton {

class DatabaseManager;
struct TrackedOpenRow;
namespace desktop {
class ApplicationNames;
}
namespace x11 {
class Ewmh;
}

// The application that has the focus: its name and its focused window's
// title (absent when the window has none).
struct FocusedApplication
{
    QString name;
    std::optional<QString> windowTitle;
    uint32_t processId = 0;
};

// Records which application has the focus while any recording runs: every
// change of the active application closes the current `window_events_raw` row
// and opens the next one (one store operation, so rows never overlap and none
// stays open), after posting "Quelt.windowFocusChanged" with "appName",
// "windowTitle" (null when absent) and "time".
//
// On X11 the window manager's _NET_ACTIVE_WINDOW is watched through
// PropertyNotify on a connection of the observer's own that carries nothing
// else (queries use a second one, so no event is held back in xcb's queue). A change counts when
// the active window belongs to another process than the previous one (an
// application activation); repeats for the same window or process, and
// moments with no active window, are ignored. Titles are read at activation
// only, as _NET_WM_NAME (UTF-8) or WM_NAME.
//
// Threads: GUI thread only (X events arrive through a socket notifier there).
class WindowFocusObserver : public QObject
{
    Q_OBJECT
public:
    explicit WindowFocusObserver(DatabaseManager &databaseManager, QObject *parent = nullptr);
    ~WindowFocusObserver() override;

    // Closes rows left open by an earlier run, records the application in
    // front and begins observing. Does nothing when already started. Without
    // an X display (or a window manager that publishes the active window) it
    // logs why and records nothing.
    void start();
    // Ends observing and closes the open row.
    void stop();
    bool isStarted() const { return m_started; }

    // Records one focus change (also used by start). No application, or one
    // without a name: the open row is closed and nothing is posted.
    void handleFocusChange(const std::optional<FocusedApplication> &application, const QDateTime &time);

    // The application whose window is active now, if any.
    std::optional<FocusedApplication> frontmostApplication() const;

    // Row id of the open row of this run, once its insert has completed.
    std::optional<qint64> openEventID() const { return m_openEventID; }

signals:
    // The open row's id became known or was cleared (for tests and views).
    void openEventIDChanged();

private:
    void readEvents();
    bool connectToDisplay();
    void disconnectFromDisplay();

    DatabaseManager &m_databaseManager;
    std::shared_ptr<TrackedOpenRow> m_trackedRow;
    std::optional<qint64> m_openEventID;
    bool m_started = false;

    std::unique_ptr<x11::Ewmh> m_ewmh;   // queries
    std::unique_ptr<x11::Ewmh> m_events; // root PropertyNotify only, never a round trip
    std::unique_ptr<desktop::ApplicationNames> m_names;
    std::unique_ptr<QSocketNotifier> m_notifier;
    uint32_t m_lastWindow = 0; // an x11::WindowId; 0 is none
    uint32_t m_lastProcess = 0;
};

} // namespace quelton
