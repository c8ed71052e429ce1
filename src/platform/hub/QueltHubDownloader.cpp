#include "platform/hub/QueltHubDownloader.h"

#include "core/Preferences.h"
#include "platform/hub/QueltHubDownloaderError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

namespace quelton {

namespace {

using Error = QueltHubDownloaderError;

constexpr int kMaxRedirects = 10;
constexpr int kMaxListPages = 100000;
// How often a running request looks at its cancel token.
constexpr std::chrono::milliseconds kCancelPollInterval{50};

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString encodeSegments(const QString &text)
{
    QStringList parts = text.split(QLatin1Char('/'));
    for (QString &part : parts)
        part = QString::fromLatin1(QUrl::toPercentEncoding(part));
    return parts.join(QLatin1Char('/'));
}

int httpStatus(QNetworkReply *reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : -1;
}

bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The address of `rel="next"` in a Link header, resolved against `base`.
QUrl nextPageLink(const QByteArray &header, const QUrl &base)
{
    static const QRegularExpression link(QStringLiteral(R"(<([^>]*)>\s*;[^,]*rel="?next"?)"));
    const auto match = link.match(QString::fromLatin1(header));
    return match.hasMatch() ? base.resolved(QUrl(match.captured(1), QUrl::StrictMode)) : QUrl();
}

std::optional<qint64> optionalSize(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    return qint64(value.toDouble());
}

HubTreeEntry decodeEntry(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    const QJsonValue path = object.value(QLatin1String("path"));
    const QJsonValue type = object.value(QLatin1String("type"));
    if (!value.isObject() || !path.isString() || !type.isString())
        throw Error(Error::Kind::Decode,
                    QStringLiteral("The hub's file list has an entry without a path or type."));
    HubTreeEntry entry;
    entry.path = path.toString();
    entry.type = type.toString();
    entry.size = optionalSize(object.value(QLatin1String("size")));
    entry.oid = object.value(QLatin1String("oid")).toString();
    const QJsonObject lfs = object.value(QLatin1String("lfs")).toObject();
    entry.lfsOid = lfs.value(QLatin1String("oid")).toString();
    entry.lfsSize = optionalSize(lfs.value(QLatin1String("size")));
    return entry;
}

// Hashes the body as it arrives: SHA-256 for large files, git's blob SHA-1
// ("blob <size>\0" + content) for the rest; no hash when none is listed.
class BodyCheck
{
public:
    explicit BodyCheck(const HubTreeEntry &entry)
        : m_entry(entry), m_hash(entry.isLargeFile() ? QCryptographicHash::Sha256 : QCryptographicHash::Sha1)
    {
        if (!entry.isLargeFile() && entry.size)
            m_hash.addData(QByteArray("blob ") + QByteArray::number(*entry.size) + QByteArray(1, '\0'));
    }

    void add(const QByteArray &data)
    {
        m_hash.addData(data);
        m_size += data.size();
    }

    // Empty when the body matches the list, else why not.
    QString mismatch() const
    {
        const auto expectedSize = m_entry.expectedSize();
        if (expectedSize && *expectedSize != m_size)
            return QStringLiteral("%1 bytes arrived, the hub lists %2").arg(m_size).arg(*expectedSize);
        const QString expected = m_entry.isLargeFile() ? m_entry.lfsOid : m_entry.oid;
        if (expected.isEmpty() || (!m_entry.isLargeFile() && !m_entry.size))
            return {};
        const QString actual = QString::fromLatin1(m_hash.result().toHex());
        if (actual.compare(expected, Qt::CaseInsensitive) != 0)
            return QStringLiteral("its %1 hash differs from the list")
                .arg(m_entry.isLargeFile() ? QStringLiteral("SHA-256") : QStringLiteral("SHA-1"));
        return {};
    }

private:
    HubTreeEntry m_entry;
    QCryptographicHash m_hash;
    qint64 m_size = 0;
};

} // namespace

QueltHubDownloader::QueltHubDownloader(QString destinationRoot, QUrl baseUrl)
    : m_destinationRoot(std::move(destinationRoot)), m_baseUrl(std::move(baseUrl))
{
    if (!m_baseUrl.path().endsWith(QLatin1Char('/')))
        m_baseUrl.setPath(m_baseUrl.path() + QLatin1Char('/'));
}

QueltHubDownloader::~QueltHubDownloader() = default;

QUrl QueltHubDownloader::configuredBaseUrl()
{
    const QString fromEnvironment = qEnvironmentVariable("QUELTON_HUB_URL");
    if (!fromEnvironment.isEmpty())
        return QUrl(fromEnvironment);
    return QUrl(Preferences::instance()
                    .value(QStringLiteral("ModelHub.baseURL"), QStringLiteral("https://huggingface.co/"))
                    .toString());
}

bool QueltHubDownloader::isValidRepositoryId(const QString &repoId)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^[A-Za-z0-9][A-Za-z0-9._-]{0,95}/[A-Za-z0-9][A-Za-z0-9._-]{0,95}$)"));
    return form.match(repoId).hasMatch() && !repoId.contains(QLatin1String(".."));
}

bool QueltHubDownloader::matchesPattern(const QString &name, const QString &pattern)
{
    // Iterative glob with one backtrack point per '*': linear enough for
    // file names, no regex built from outside text.
    qsizetype n = 0, p = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == QLatin1Char('?') || pattern[p] == name[n])) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starP = p++;
            starN = n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

bool QueltHubDownloader::isSafeRelativePath(const QString &path)
{
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QLatin1Char('\\')) ||
        path.contains(QChar(0)))
        return false;
    const QStringList segments = path.split(QLatin1Char('/'));
    return std::none_of(segments.begin(), segments.end(), [](const QString &segment) {
        return segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..");
    });
}

bool QueltHubDownloader::isAllowedAddress(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return scheme == QLatin1String("https") ||
           (scheme == QLatin1String("http") && isLoopbackHost(url.host()));
}

bool QueltHubDownloader::isHubOrigin(const QUrl &url) const
{
    return url.scheme().compare(m_baseUrl.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(m_baseUrl.host(), Qt::CaseInsensitive) == 0 &&
           url.port(url.scheme() == QLatin1String("https") ? 443 : 80) ==
               m_baseUrl.port(m_baseUrl.scheme() == QLatin1String("https") ? 443 : 80);
}

QString QueltHubDownloader::repositoryFolder(const QString &repoId) const
{
    return QDir(m_destinationRoot).filePath(repoId);
}

QUrl QueltHubDownloader::listAddress(const QString &repoId, const QString &revision) const
{
    const QString relative =
        QStringLiteral("api/models/%1/tree/%2?recursive=true")
            .arg(encodeSegments(repoId), QString::fromLatin1(QUrl::toPercentEncoding(revision)));
    return m_baseUrl.resolved(QUrl(relative, QUrl::StrictMode));
}

QUrl QueltHubDownloader::fileAddress(const QString &repoId, const QString &revision,
                                     const QString &path) const
{
    const QString relative =
        QStringLiteral("%1/resolve/%2/%3")
            .arg(encodeSegments(repoId), QString::fromLatin1(QUrl::toPercentEncoding(revision)),
                 encodeSegments(path));
    return m_baseUrl.resolved(QUrl(relative, QUrl::StrictMode));
}

QCoro::Task<QueltHubDownloader::ReplyPtr> QueltHubDownloader::get(QNetworkAccessManager &network, QUrl url,
                                                                  CancelToken cancel, BodySink sink)
{
    for (int hop = 0;; ++hop) {
        if (!isAllowedAddress(url))
            throw Error(Error::Kind::UnsafeAddress,
                        QStringLiteral("Refusing to download from %1: only https is allowed.")
                            .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)));
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setTransferTimeout(int(m_transferTimeout.count()));
        if (!m_accessToken.isEmpty() && isHubOrigin(url))
            request.setRawHeader("Authorization", "Bearer " + m_accessToken.toUtf8());

        ReplyPtr reply(network.get(request), [](QNetworkReply *r) { r->deleteLater(); });
        QNetworkReply *raw = reply.get();
        if (sink) {
            QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, sink] {
                if (isSuccess(httpStatus(raw)))
                    sink(raw);
            });
        }
        QTimer cancelPoll;
        QObject::connect(&cancelPoll, &QTimer::timeout, raw, [raw, cancel] {
            if (cancel.isCancelled())
                raw->abort();
        });
        cancelPoll.start(kCancelPollInterval);
        co_await raw;
        cancelPoll.stop();
        if (cancel.isCancelled())
            throw Error::cancelled();

        const int status = httpStatus(raw);
        if (status == -1 && raw->error() != QNetworkReply::NoError)
            throw Error(Error::Kind::Network,
                        QStringLiteral("Could not reach the model hub: %1").arg(raw->errorString()));
        const QUrl location = raw->header(QNetworkRequest::LocationHeader).toUrl();
        if (isRedirect(status) && location.isValid()) {
            if (hop >= kMaxRedirects)
                throw Error::httpError(status, url);
            url = url.resolved(location);
            continue;
        }
        if (!isSuccess(status))
            throw Error::httpError(status, url);
        if (raw->error() != QNetworkReply::NoError)
            throw Error(
                Error::Kind::Network,
                QStringLiteral("The download from the model hub broke off: %1").arg(raw->errorString()));
        if (sink && raw->bytesAvailable() > 0)
            sink(raw);
        co_return reply;
    }
}

QCoro::Task<QList<HubTreeEntry>> QueltHubDownloader::listRepositoryFiles(QString repoId, QString revision,
                                                                         CancelToken cancel)
{
    if (!isValidRepositoryId(repoId))
        throw Error::invalidRepositoryID(repoId);
    QUrl page = listAddress(repoId, revision);
    if (!page.isValid())
        throw Error::invalidRepositoryID(repoId);

    QNetworkAccessManager network;
    const BodySink noSink;
    QList<HubTreeEntry> files;
    for (int pageCount = 0; page.isValid() && pageCount < kMaxListPages; ++pageCount) {
        ReplyPtr reply = co_await get(network, page, cancel, noSink);
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isArray())
            throw Error(Error::Kind::Decode,
                        QStringLiteral("The hub's file list of %1 could not be read.").arg(repoId));
        for (const QJsonValue &value : document.array()) {
            HubTreeEntry entry = decodeEntry(value);
            if (entry.isFile())
                files.append(std::move(entry));
        }
        const QUrl next = nextPageLink(reply->rawHeader("Link"), page);
        if (next.isValid() && !isHubOrigin(next))
            throw Error(Error::Kind::UnsafeAddress,
                        QStringLiteral("The hub's file list of %1 points to another host.").arg(repoId));
        page = next;
    }
    co_return files;
}

QCoro::Task<void> QueltHubDownloader::downloadFile(QNetworkAccessManager &network, QUrl url,
                                                   QString destination, HubTreeEntry entry,
                                                   std::shared_ptr<HubDownloadProgress> progress,
                                                   CancelToken cancel)
{
    // The body goes to a temporary file beside the destination; the rename
    // into place happens only after the size and hash were checked.
    QSaveFile file(destination);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(Error::Kind::FileSystem,
                    QStringLiteral("Could not write %1: %2").arg(destination, file.errorString()));
    BodyCheck check(entry);
    QString writeError;
    const BodySink sink = [&](QNetworkReply *reply) {
        const QByteArray data = reply->readAll();
        if (data.isEmpty() || !writeError.isEmpty())
            return;
        if (file.write(data) != data.size())
            writeError = file.errorString();
        check.add(data);
        progress->addCompleted(data.size());
    };
    ReplyPtr reply = co_await get(network, url, cancel, sink);
    if (!writeError.isEmpty())
        throw Error(Error::Kind::FileSystem,
                    QStringLiteral("Could not write %1: %2").arg(destination, writeError));
    const QString mismatch = check.mismatch();
    if (!mismatch.isEmpty())
        throw Error(Error::Kind::Verification,
                    QStringLiteral("The download of %1 is damaged: %2.").arg(entry.path, mismatch));
    if (!file.commit())
        throw Error(Error::Kind::FileSystem,
                    QStringLiteral("Could not move %1 into place: %2").arg(destination, file.errorString()));
}

QCoro::Task<QString> QueltHubDownloader::download(QString repoId, std::optional<QString> revision,
                                                  QStringList patterns, bool refresh,
                                                  ProgressHandler onProgress, CancelToken cancel)
{
    if (!isValidRepositoryId(repoId))
        throw Error::invalidRepositoryID(repoId);
    const QString folder = repositoryFolder(repoId);
    if (!QDir().mkpath(folder))
        throw Error(Error::Kind::FileSystem, QStringLiteral("Could not create the folder %1").arg(folder));
    const QString rootCanonical = QFileInfo(folder).canonicalFilePath();
    const QString rev = revision.value_or(QStringLiteral("main"));

    const QList<HubTreeEntry> files = co_await listRepositoryFiles(repoId, rev, cancel);
    QList<HubTreeEntry> selected;
    qint64 total = 0;
    for (const HubTreeEntry &entry : files) {
        const QString name = entry.path.section(QLatin1Char('/'), -1);
        const bool wanted = std::any_of(patterns.begin(), patterns.end(), [&](const QString &pattern) {
            return matchesPattern(name, pattern);
        });
        if (!wanted)
            continue;
        if (!isSafeRelativePath(entry.path))
            throw Error(
                Error::Kind::UnsafePath,
                QStringLiteral("The hub lists an unsafe file path in %1: '%2'").arg(repoId, entry.path));
        selected.append(entry);
        total += entry.size.value_or(0);
    }

    auto progress = std::make_shared<HubDownloadProgress>(std::max<qint64>(1, total));
    if (onProgress)
        onProgress(progress);

    QNetworkAccessManager network;
    for (const HubTreeEntry &entry : selected) {
        if (cancel.isCancelled())
            throw Error::cancelled();
        const QString destination = QDir(folder).filePath(entry.path);
        const QString parent = QFileInfo(destination).absolutePath();
        if (!QDir().mkpath(parent))
            throw Error(Error::Kind::FileSystem,
                        QStringLiteral("Could not create the folder %1").arg(parent));
        // A symbolic link inside the folder must not lead the file elsewhere.
        const QString parentCanonical = QFileInfo(parent).canonicalFilePath();
        const QFileInfo existing(destination);
        if ((parentCanonical != rootCanonical &&
             !parentCanonical.startsWith(rootCanonical + QLatin1Char('/'))) ||
            existing.isSymLink() || existing.isDir())
            throw Error(
                Error::Kind::UnsafePath,
                QStringLiteral("The file '%1' would lie outside the folder of %2").arg(entry.path, repoId));

        if (!refresh && entry.size && existing.isFile() && existing.size() == *entry.size) {
            progress->addCompleted(*entry.size);
            continue;
        }
        const QUrl address = fileAddress(repoId, rev, entry.path);
        if (!address.isValid())
            throw Error::invalidRepositoryID(repoId);
        co_await downloadFile(network, address, destination, entry, progress, cancel);
    }
    co_return folder;
}

} // namespace quelton
