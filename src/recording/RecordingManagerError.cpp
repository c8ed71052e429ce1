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

QString RecordingManagerError::description() const
{
    switch (m_kind) {
    case Kind::captureError:
        return QStringLiteral("Capture error: ") + m_underlying;
    case Kind::unknown:
        return QStringLiteral("Unknown error: ") + m_underlying;
    case Kind::noDisplaysAvailable:
        break;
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
