#include "recording/VideoWriterError.h"

namespace quelton {

VideoWriterError::VideoWriterError(Kind kind, const QString &message)
    : std::runtime_error(describe(kind, message).toStdString()), m_kind(kind)
{}

QString VideoWriterError::describe(Kind kind, const QString &message)
{
    switch (kind) {
    case Kind::cannotStartWriting:
        return QStringLiteral("Cannot start writing: ") + message;
    case Kind::initializationFailed:
        return QStringLiteral("Failed to initialize video writer");
    case Kind::cannotAddInput:
        return QStringLiteral("Cannot add video input to asset writer");
    case Kind::notRecording:
        return QStringLiteral("Not currently recording");
    case Kind::cannotGetFileSize:
        return QStringLiteral("Cannot determine output file size");
    }
    return {};
}

} // namespace quelton
