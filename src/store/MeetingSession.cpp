#include "MeetingSession.h"

#include <QHashFunctions>

namespace quelton {

QString rawValue(MeetingKind kind)
{
    switch (kind) {
    case MeetingKind::zoom:
        return QStringLiteral("zoom");
    case MeetingKind::teams:
        return QStringLiteral("teams");
    case MeetingKind::googleMeet:
        return QStringLiteral("googleMeet");
    }
    return {};
}

std::optional<MeetingKind> meetingKindFromRawValue(const QString &text)
{
    for (MeetingKind kind : {MeetingKind::zoom, MeetingKind::teams, MeetingKind::googleMeet}) {
        if (text == rawValue(kind))
            return kind;
    }
    return std::nullopt;
}

size_t qHash(MeetingKind kind, size_t seed) noexcept
{
    return ::qHash(rawValue(kind), seed);
}

} // namespace quelton
