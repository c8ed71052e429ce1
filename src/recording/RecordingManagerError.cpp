#include "RecordingManagerError.h"

namespace quelton {

RecordingManagerError::RecordingManagerError(Kind kind, QString underlying)
    : m_kind(kind), m_underlying(std::move(underlying)), m_what(description().toStdString())
{}

RecordingManagerError RecordingManagerError::captureError(const QString &underlying)
{
    return RecordingManagerError(Kind::captureError, underlying);
}

RecordingManagerError RecordingManagerError::unknown(const QString &underlying)
{
    return RecordingManagerError(Kind::unknown, underlying);
}

RecordingManagerError RecordingManagerError::noDisplaysAvailable()
{
    return RecordingManagerError(Kind::noDisplaysAvailable, QString());
}

RecordingManagerError RecordingManagerError::writeFailed(const QString &reason)
{
    return RecordingManagerError(Kind::writeFailed, reason);
}

RecordingManagerError RecordingManagerError::databaseDamaged(const QString &detail)
{
    return RecordingManagerError(Kind::databaseDamaged, detail);
}

QString RecordingManagerError::description() const
{
    switch (m_kind) {
    case Kind::captureError:
        return QStringLiteral("Capture error: ") + m_underlying;
    case Kind::unknown:
        return QStringLiteral("Unknown error: ") + m_underlying;
    case Kind::noDisplaysAvailable:
        break;
    case Kind::writeFailed:
        return QStringLiteral("Recording stopped: the recording could not be written to disk (") +
               m_underlying + QStringLiteral("). Free some space, then start recording again.");
    case Kind::databaseDamaged:
        return QStringLiteral("The database is damaged (") + m_underlying +
               QStringLiteral(
                   "). Nothing more is written into it and recording is off. Choose \"Move Damaged "
                   "Database Aside\" to keep it unchanged under a dated name and start a new one.");
    }
    return QStringLiteral("No displays available for recording");
}

QString describeError(std::exception_ptr error)
{
    if (!error)
        return QStringLiteral("Unknown error");
    try {
        std::rethrow_exception(error);
    } catch (const RecordingManagerError &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("Unknown error");
}

RecordingManagerError asRecordingManagerError(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const RecordingManagerError &e) {
        return e;
    } catch (...) {
    }
    return RecordingManagerError::unknown(describeError(error));
}

} // namespace quelton
