#pragma once

#include "core/CancelToken.h"
#include "platform/hub/HubDownloadProgress.h"
#include "platform/hub/HubTreeEntry.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace quelton {

// Copies the files of one model-hub repository into
// "<destinationRoot>/<owner>/<name>/", keeping the repository's subfolders.
// It lists the repository (every page), keeps the files whose last path
// component matches one of the caller's patterns ('*' any run, '?' one
// character, case-sensitive), and downloads those not already present with
// their listed size, one after another, into one shared byte count.
//
// What it trusts of the hub, and what not:
// - repository ids are "owner/name" only; id, revision and path segments are
//   percent-encoded into the addresses;
// - the base address must be https (plain http only for a loopback host), a
//   redirect may not lead to plain http elsewhere, and a page link must stay
//   on the hub's host;
// - a listed path that is absolute, empty, or has "", "." or ".." segments or
//   a backslash fails the download, and the resolved file must lie inside the
//   repository folder (also through symbolic links);
// - an answer outside 2xx fails; the body's size and hash (SHA-256 of
//   `lfs.oid` for large files, git's blob SHA-1 `oid` otherwise) must match the
//   list before the file is renamed into place atomically, so an older copy is
//   replaced only by a whole, verified one;
// - the optional access token goes only to the hub's own host, never to the
//   host a redirect leads to.
//
// Threads: each call runs on the calling thread's event loop (it creates its
// own network client there) and never blocks it. Progress is reported on
// that thread.
class QueltHubDownloader
{
public:
    using ProgressHandler = std::function<void(const std::shared_ptr<HubDownloadProgress> &)>;

    explicit QueltHubDownloader(QString destinationRoot, QUrl baseUrl = configuredBaseUrl());
    ~QueltHubDownloader();
    QueltHubDownloader(const QueltHubDownloader &) = default;
    QueltHubDownloader &operator=(const QueltHubDownloader &) = default;

    // The hub's address: the environment variable QUELTON_HUB_URL when set,
    // else the preference "ModelHub.baseURL", else https://huggingface.co/.
    static QUrl configuredBaseUrl();

    QString destinationRoot() const { return m_destinationRoot; }
    QUrl baseUrl() const { return m_baseUrl; }
    // A token for gated repositories; sent only to the hub's own host.
    void setAccessToken(const QString &token) { m_accessToken = token; }
    // A transfer that receives nothing for this long fails.
    void setTransferTimeout(std::chrono::milliseconds timeout) { m_transferTimeout = timeout; }

    // Downloads the repository's matching files and returns the local folder.
    // Revision "main" when none is given. With `refresh` every selected file
    // is downloaded again. `onProgress` is called once with the byte count
    // before any file is looked at. Throws QueltHubDownloaderError; files
    // finished before a failure or cancellation stay in place.
    QCoro::Task<QString> download(QString repoId, std::optional<QString> revision, QStringList patterns,
                                  bool refresh, ProgressHandler onProgress, CancelToken cancel = {});

    // The repository's files (entries of type "file") in the hub's order.
    QCoro::Task<QList<HubTreeEntry>> listRepositoryFiles(QString repoId, QString revision,
                                                         CancelToken cancel = {});

    // Where `repoId`'s files go (no check of the id).
    QString repositoryFolder(const QString &repoId) const;

    static bool isValidRepositoryId(const QString &repoId);
    // Whether the whole of `name` matches `pattern`.
    static bool matchesPattern(const QString &name, const QString &pattern);
    // Whether a listed path is a plain relative path inside the repository.
    static bool isSafeRelativePath(const QString &path);
    // https, or http to a loopback host.
    static bool isAllowedAddress(const QUrl &url);

private:
    using ReplyPtr = std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)>;
    using BodySink = std::function<void(QNetworkReply *)>;

    QUrl listAddress(const QString &repoId, const QString &revision) const;
    QUrl fileAddress(const QString &repoId, const QString &revision, const QString &path) const;
    QCoro::Task<ReplyPtr> get(QNetworkAccessManager &network, QUrl url, CancelToken cancel, BodySink sink);
    QCoro::Task<void> downloadFile(QNetworkAccessManager &network, QUrl url, QString destination,
                                   HubTreeEntry entry, std::shared_ptr<HubDownloadProgress> progress,
                                   CancelToken cancel);
    bool isHubOrigin(const QUrl &url) const;

    QString m_destinationRoot;
    QUrl m_baseUrl;
    QString m_accessToken;
    std::chrono::milliseconds m_transferTimeout = std::chrono::seconds(60);
};

} // namespace quelton
