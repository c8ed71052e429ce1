#include "MeetingDetectionService.h"

#include "core/Clock.h"
#include "core/EventBus.h"
#include "core/Events.h"
#include "store/DatabaseManager.h"
#include "store/TrackedOpenRow.h"

#include <QHash>
#include <QSet>

namespace quelton {

namespace {

const QHash<QString, MeetingKind> &meetingApplications()
{
    static const QHash<QString, MeetingKind> table{
        {QStringLiteral("zoom.us"), MeetingKind::zoom},
        {QStringLiteral("Zoom"), MeetingKind::zoom},
        {QStringLiteral("Microsoft Teams"), MeetingKind::teams},
        {QStringLiteral("Microsoft Teams (work or school)"), MeetingKind::teams},
    };
    return table;
}

const QSet<QString> &browsers()
{
    static const QSet<QString> names{QStringLiteral("Safari"), QStringLiteral("Google Chrome"),
                                     QStringLiteral("Arc"), QStringLiteral("Microsoft Edge"),
                                     QStringLiteral("Brave Browser")};
    return names;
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
    if (const auto it = meetingApplications().constFind(appName); it != meetingApplications().constEnd())
        return *it;
    if (!browsers().contains(appName) || !windowTitle)
        return std::nullopt;
    const QString &title = *windowTitle;
    if (title.contains(QLatin1String("Meet - ")) || title.endsWith(QLatin1String("Meet")))
        return MeetingKind::googleMeet;
    if (title.contains(QLatin1String("Zoom Meeting")))
        return MeetingKind::zoom;
    if (title.contains(QLatin1String("Microsoft Teams")))
        return MeetingKind::teams;
    return std::nullopt;
}

} // namespace quelton
