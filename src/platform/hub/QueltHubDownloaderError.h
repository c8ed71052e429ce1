#pragma once

#include <QString>
#include <QUrl>

#include <stdexcept>

namespace quelton {

// The one error type of the hub downloader; `description()` is readable and
// never holds an access token.
class QueltHubDownloaderError : public std::runtime_error
{
public:
    enum class Kind
    {
        None = 0,
        InvalidRepositoryID, // not "owner/name", or no valid address can be made from it
        HttpError,           // an answer outside 2xx (-1 when the answer was not HTTP)
        Network,             // no answer: refused, reset, time-out, TLS failure
        Decode,              // the file list is not a JSON array of entries
        UnsafePath,          // a listed path that would leave the repository folder
        UnsafeAddress,       // plain http to another computer, or a page link to another host
        Verification,        // the downloaded size or hash differs from the list
        FileSystem,          // a folder could not be made or a file not written or moved
        Cancelled,           // the caller cancelled the download
    };

    QueltHubDownloaderError(Kind kind, const QString &description)
        : std::runtime_error(description.toStdString()), m_kind(kind), m_description(description)
    {}

    static QueltHubDownloaderError invalidRepositoryID(const QString &repoId);
    static QueltHubDownloaderError httpError(int status, const QUrl &url);
    static QueltHubDownloaderError cancelled();

    Kind kind() const { return m_kind; }
    QString description() const { return m_description; }
    // The HTTP status of an HttpError, else 0.
    int httpStatus() const { return m_httpStatus; }

private:
    Kind m_kind;
    QString m_description;
    int m_httpStatus = 0;
};

} // namespace quelton
