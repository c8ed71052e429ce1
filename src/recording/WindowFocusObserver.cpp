#include "WindowFocusObserver.h"

#include "core/Clock.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "platform/desktop/ApplicationNames.h"
#include "platform/x11/Ewmh.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"
#include "store/TrackedOpenRow.h"

#include <QSocketNotifier>

namespace quelton {

WindowFocusObserver::WindowFocusObserver(DatabaseManager &databaseManager, QObject *parent)
    : QObject(parent), m_databaseManager(databaseManager), m_trackedRow(std::make_shared<TrackedOpenRow>())
{}

WindowFocusObserver::~WindowFocusObserver() = default;

void WindowFocusObserver::start()
{
    if (m_started)
        return;
    m_started = true;
    const QDateTime now = Clock::current().now();
    // Issued before the first insert of this run, so it never closes that row.
    m_databaseManager.closeOpenWindowEvents(now);
    if (!connectToDisplay())
        return;
    const auto application = frontmostApplication();
    if (application) {
        m_lastWindow = m_ewmh->activeWindow();
        m_lastProcess = application->processId;
    }
    handleFocusChange(application, now);
}

void WindowFocusObserver::stop()
{
    disconnectFromDisplay();
    m_started = false;
    closeTrackedWindowEvent(m_databaseManager, m_trackedRow, Clock::current().now());
    if (m_openEventID) {
        m_openEventID.reset();
        emit openEventIDChanged();
    }
}

bool WindowFocusObserver::connectToDisplay()
{
    try {
        m_ewmh = std::make_unique<x11::Ewmh>(std::make_shared<x11::XcbConnection>());
        if (!m_ewmh->supportsActiveWindow()) {
            debugLog(QStringLiteral("Window focus is not observed: the window manager does not publish "
                                    "_NET_ACTIVE_WINDOW"));
            m_ewmh.reset();
            return false;
        }
        // Waiting for a reply makes xcb move every event that arrives
        // meanwhile from the socket into its own queue, where the socket
        // notifier never sees it: a switch made during a query would be lost.
        // So the events come on a connection that never waits for a reply
        // once it watches the root window, and queries go over the other.
        m_events = std::make_unique<x11::Ewmh>(std::make_shared<x11::XcbConnection>());
        m_events->watchRootProperties();
    } catch (const x11::X11Error &error) {
        debugLog(QStringLiteral("Window focus is not observed: ") + error.text());
        m_events.reset();
        m_ewmh.reset();
        return false;
    }
    if (!m_names)
        m_names = std::make_unique<desktop::ApplicationNames>();
    m_notifier =
        std::make_unique<QSocketNotifier>(m_events->connection().fileDescriptor(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &WindowFocusObserver::readEvents);
    return true;
}

void WindowFocusObserver::disconnectFromDisplay()
{
    m_notifier.reset();
    m_events.reset();
    m_ewmh.reset();
    m_lastWindow = x11::kNoWindow;
    m_lastProcess = 0;
}

void WindowFocusObserver::readEvents()
{
    if (!m_events)
        return;
    const bool activeWindowChanged = m_events->readActiveWindowChanges();
    if (m_events->connection().hasError() || m_ewmh->connection().hasError()) {
        debugLog(QStringLiteral("Window focus is no longer observed: the X connection was lost"));
        disconnectFromDisplay();
        return;
    }
    if (!activeWindowChanged)
        return;
    const x11::WindowId window = m_ewmh->activeWindow();
    if (window == x11::kNoWindow || window == m_lastWindow)
        return;
    const auto application = frontmostApplication();
    const uint32_t process = application ? application->processId : 0;
    m_lastWindow = window;
    if (process != 0 && process == m_lastProcess)
        return; // another window of the same application
    m_lastProcess = process;
    handleFocusChange(application, Clock::current().now());
}

std::optional<FocusedApplication> WindowFocusObserver::frontmostApplication() const
{
    if (!m_ewmh)
        return std::nullopt;
    const x11::WindowId window = m_ewmh->activeWindow();
    if (window == x11::kNoWindow)
        return std::nullopt;
    FocusedApplication application;
    application.processId = m_ewmh->processId(window);
    application.name = m_names->nameOf(application.processId, m_ewmh->windowClass(window));
    application.windowTitle = m_ewmh->title(window);
    return application;
}

void WindowFocusObserver::handleFocusChange(const std::optional<FocusedApplication> &application,
                                            const QDateTime &time)
{
    if (!application || application->name.isEmpty()) {
        closeTrackedWindowEvent(m_databaseManager, m_trackedRow, time);
        if (m_openEventID) {
            m_openEventID.reset();
            emit openEventIDChanged();
        }
        return;
    }
    EventBus::instance().post(events::WindowFocusChanged,
                              {{QStringLiteral("appName"), application->name},
                               {QStringLiteral("windowTitle"),
                                application->windowTitle ? QVariant(*application->windowTitle) : QVariant()},
                               {QStringLiteral("time"), time}});
    replaceTrackedWindowEvent(m_databaseManager, m_trackedRow, application->name, application->windowTitle,
                              time)
        .then(this,
              [this](qint64 id) {
                  m_openEventID = id;
                  emit openEventIDChanged();
              })
        .onFailed(this, [this] {
            // The store kept the previous row tracked (and open) when the
            // transaction failed; the next change closes it.
            m_openEventID.reset();
            emit openEventIDChanged();
        });
}

} // namespace quelton
