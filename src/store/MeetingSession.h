#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace quelton {

// Which meeting service a session was detected in; stored by its raw text.
enum class MeetingKind
{
    zoom,
    teams,
    googleMeet
};

// "zoom", "teams", "googleMeet".
QString rawValue(MeetingKind kind);
// Exactly one of the three raw texts (case-sensitive); anything else gives none.
std::optional<MeetingKind> meetingKindFromRawValue(const QString &text);
size_t qHash(MeetingKind kind, size_t seed = 0) noexcept;

// One detected meeting: a row of `meeting_sessions_raw`. `endTime` is absent
// while the session is open. Plain value.
struct MeetingSession
{
    qint64 id = 0;
    QDateTime startTime;
    std::optional<QDateTime> endTime;
    MeetingKind meetingKind = MeetingKind::zoom;
    QString appName;
    std::optional<QString> windowTitle;

    bool operator==(const MeetingSession &) const = default;
};

} // namespace quelton
