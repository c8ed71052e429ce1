#include "recording/AudioWriterError.h"

namespace quelton {

AudioWriterError::AudioWriterError(Kind kind, const QString &reason)
    : std::runtime_error(describe(kind, reason).toStdString()), m_kind(kind)
{}

QString AudioWriterError::describe(Kind kind, const QString &reason)
{
    switch (kind) {
    case Kind::initializationFailed:
        return QStringLiteral("Audio writer could not be created");
    case Kind::notRecording:
        return QStringLiteral("Audio writer is not recording");
    case Kind::noSamples:
        return QStringLiteral("No audio samples were recorded");
    case Kind::writeFailed:
        return QStringLiteral("Audio chunk could not be written: ") + reason;
    }
    return {};
}

} // namespace quelton
