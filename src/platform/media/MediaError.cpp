#include "platform/media/MediaError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace quelton {

MediaError::MediaError(Kind kind, const QString &message)
    : std::runtime_error(message.toStdString()), m_kind(kind), m_message(message)
{}

QString MediaError::describe(int averror)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(averror, text, sizeof text);
    return QString::fromUtf8(text);
}

} // namespace quelton
