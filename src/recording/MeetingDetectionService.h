#pragma once

#include "store/MeetingSession.h"

#include <QDateTime>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace quelton {

class DatabaseManager;
struct TrackedOpenRow;

// Turns the focus changes that WindowFocusObserver posts
// ("Quelt.windowFocusChanged") into `meeting_sessions_raw` rows: a session is
// open while a meeting application, or a browser showing a meeting service,
// has the focus. Every focus change ends the open session; closing it and
// opening the next is one store operation, so sessions never overlap and
// none stays open.
//
// Threads: GUI thread only.
class MeetingDetectionService : public QObject
{
    Q_OBJECT
public:
    explicit MeetingDetectionService(DatabaseManager &databaseManager, QObject *parent = nullptr);
    ~MeetingDetectionService() override;

    // Closes sessions left open by an earlier run and starts listening.
    // Does nothing when already started.
    void start();
    // Stops listening and closes the open session.
    void stop();
    bool isStarted() const { return bool(m_observer); }

    // Reads one "Quelt.windowFocusChanged" user-info map; ignored without a
    // text "appName" or a date "time".
    void handleFocusNotification(const QVariantMap &userInfo);
    void handleFocusChange(const QString &appName, const std::optional<QString> &windowTitle,
                           const QDateTime &time);

    // The meeting service an application / window title stands for.
    static std::optional<MeetingKind> classify(const QString &appName,
                                               const std::optional<QString> &windowTitle);

    std::optional<qint64> openSessionID() const { return m_openSessionID; }

signals:
    void openSessionIDChanged();

private:
    DatabaseManager &m_databaseManager;
    std::shared_ptr<TrackedOpenRow> m_trackedRow;
    QMetaObject::Connection m_observer;
    std::optional<qint64> m_openSessionID;
};

} // namespace quelton
