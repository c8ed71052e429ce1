#include "MeetingDetectionService.h"

#include "core/Clock.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "store/DatabaseManager.h"
#include "store/TrackedOpenRow.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

namespace quelton {

namespace {

// Application names as the focus observer reports them: a .desktop entry's
// Name, else the window class or the executable. Compared without case, as
// the three spell one application differently ("Zoom", "zoom").
const QHash<QString, MeetingKind> &meetingApplications()
{
    static const QHash<QString, MeetingKind> table{
        {QStringLiteral("zoom.us"), MeetingKind::zoom},
        {QStringLiteral("zoom"), MeetingKind::zoom},
        {QStringLiteral("zoom workplace"), MeetingKind::zoom},
        {QStringLiteral("microsoft teams"), MeetingKind::teams},
        {QStringLiteral("microsoft teams (work or school)"), MeetingKind::teams},
        {QStringLiteral("teams for linux"), MeetingKind::teams},
        {QStringLiteral("teams-for-linux"), MeetingKind::teams},
    };
    return table;
}

const QSet<QString> &browsers()
{
    static const QSet<QString> names{
        QStringLiteral("safari"),
        QStringLiteral("arc"),
        QStringLiteral("google chrome"),
        QStringLiteral("google-chrome"),
        QStringLiteral("google-chrome-stable"),
        QStringLiteral("chrome"),
        QStringLiteral("chromium"),
        QStringLiteral("chromium web browser"),
        QStringLiteral("chromium-browser"),
        QStringLiteral("firefox"),
        QStringLiteral("firefox esr"),
        QStringLiteral("firefox-esr"),
        QStringLiteral("firefox web browser"),
        QStringLiteral("brave browser"),
        QStringLiteral("brave web browser"),
        QStringLiteral("brave-browser"),
        QStringLiteral("brave"),
        QStringLiteral("microsoft edge"),
        QStringLiteral("microsoft-edge"),
        QStringLiteral("vivaldi"),
        QStringLiteral("opera"),
    };
    return names;
}

// Browsers here end their window titles with their own name ("Standup -
// Google Meet — Mozilla Firefox"); the title rules look at the page's title.
QString pageTitle(const QString &windowTitle)
{
    static const QRegularExpression suffix(
        QStringLiteral("\\s[-\u2013\u2014]\\s(Mozilla Firefox|Firefox ESR|Firefox|Chromium|Google "
                       "Chrome|Brave|Microsoft\u200b? "
                       "Edge|Vivaldi|Opera)$"));
    QString title = windowTitle;
    title.remove(suffix);
    return title;
}

} // namespace

MeetingDetectionService::MeetingDetectionService(DatabaseManager &databaseManager, QObject *parent)
    : QObject(parent), m_databaseManager(databaseManager), m_trackedRow(std::make_shared<TrackedOpenRow>())
{}

MeetingDetectionService::~MeetingDetectionService()
{
    disconnect(m_observer);
}

void MeetingDetectionService::start()
{
    if (m_observer)
        return;
    // Issued before any insert of this run, so it never closes that session.
    m_databaseManager.closeOpenMeetingSessions(Clock::current().now());
    m_observer = connect(&EventBus::instance(), &EventBus::posted, this,
                         [this](const QString &name, const QVariantMap &userInfo) {
                             if (name == events::WindowFocusChanged)
                                 handleFocusNotification(userInfo);
                         });
}

void MeetingDetectionService::stop()
{
    if (m_observer) {
        disconnect(m_observer);
        m_observer = {};
    }
    replaceTrackedMeetingSession(m_databaseManager, m_trackedRow, std::nullopt, {}, std::nullopt,
                                 Clock::current().now());
    if (m_openSessionID) {
        m_openSessionID.reset();
        emit openSessionIDChanged();
    }
}

void MeetingDetectionService::handleFocusNotification(const QVariantMap &userInfo)
{
    const QVariant appName = userInfo.value(QStringLiteral("appName"));
    const QVariant time = userInfo.value(QStringLiteral("time"));
    if (appName.typeId() != QMetaType::QString || time.typeId() != QMetaType::QDateTime)
        return;
    const QVariant title = userInfo.value(QStringLiteral("windowTitle"));
    std::optional<QString> windowTitle;
    if (title.typeId() == QMetaType::QString)
        windowTitle = title.toString();
    handleFocusChange(appName.toString(), windowTitle, time.toDateTime());
}

void MeetingDetectionService::handleFocusChange(const QString &appName,
                                                const std::optional<QString> &windowTitle,
                                                const QDateTime &time)
{
    // Ends the open session at the change and opens the next in one step.
    const std::optional<MeetingKind> kind = classify(appName, windowTitle);
    if (m_openSessionID) {
        m_openSessionID.reset();
        emit openSessionIDChanged();
    }
    replaceTrackedMeetingSession(m_databaseManager, m_trackedRow, kind, appName, windowTitle, time)
        .then(this,
              [this](std::optional<qint64> id) {
                  if (!id)
                      return;
                  m_openSessionID = id;
                  emit openSessionIDChanged();
              })
        .onFailed(this, [] {
            // Dropped: the tracked session stays open and the next change closes it.
        });
}

std::optional<MeetingKind> MeetingDetectionService::classify(const QString &appName,
                                                             const std::optional<QString> &windowTitle)
{
    const QString name = appName.trimmed().toLower();
    if (const auto it = meetingApplications().constFind(name); it != meetingApplications().constEnd())
        return *it;
    if (!browsers().contains(name) || !windowTitle)
        return std::nullopt;
    const QString title = pageTitle(*windowTitle);
    if (title.contains(QLatin1String("Meet - ")) || title.endsWith(QLatin1String("Meet")))
        return MeetingKind::googleMeet;
    if (title.contains(QLatin1String("Zoom Meeting")))
        return MeetingKind::zoom;
    if (title.contains(QLatin1String("Microsoft Teams")))
        return MeetingKind::teams;
    return std::nullopt;
}

} // namespace quelton
