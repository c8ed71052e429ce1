#include "platform/hub/QueltHubDownloaderError.h"

namespace quelton {

QueltHubDownloaderError QueltHubDownloaderError::invalidRepositoryID(const QString &repoId)
{
    return {Kind::InvalidRepositoryID,
            QStringLiteral("Invalid Hugging Face repository id: '%1'").arg(repoId)};
}

QueltHubDownloaderError QueltHubDownloaderError::httpError(int status, const QUrl &url)
{
    QueltHubDownloaderError error(
        Kind::HttpError,
        QStringLiteral("HTTP %1 while downloading %2").arg(status).arg(url.toString(QUrl::FullyEncoded)));
    error.m_httpStatus = status;
    return error;
}

QueltHubDownloaderError QueltHubDownloaderError::cancelled()
{
    return {Kind::Cancelled, QStringLiteral("The download was cancelled.")};
}

} // namespace quelton
