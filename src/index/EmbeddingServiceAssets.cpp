// The embedding model's files ("assets"): their status per script and their
// download from the model hub.
#include "core/AppPaths.h"
#include "core/Clock.h"
#include "index/EmbeddingService.h"
#include "platform/hub/QueltHubDownloader.h"
#include "platform/hub/QueltHubDownloaderError.h"
#include "store/DebugLog.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace quelton {

namespace {

const QString kCyrillic = QStringLiteral("Cyrillic");
const QString kLatin = QStringLiteral("Latin");
constexpr qint64 kAutomaticRetrySeconds = 600;

} // namespace

QString EmbeddingService::assetStatusText(AssetStatus status)
{
    switch (status) {
    case AssetStatus::Available:
        return QStringLiteral("Available");
    case AssetStatus::Missing:
        return QStringLiteral("Missing");
    case AssetStatus::Downloading:
        return QStringLiteral("Downloading...");
    case AssetStatus::Error:
        return QStringLiteral("Error");
    }
    return {};
}

std::optional<EmbeddingService::AssetStatus> EmbeddingService::assetStatusFromText(const QString &text)
{
    for (AssetStatus status :
         {AssetStatus::Available, AssetStatus::Missing, AssetStatus::Downloading, AssetStatus::Error}) {
        if (assetStatusText(status) == text)
            return status;
    }
    return std::nullopt;
}

void EmbeddingService::setAssetStatus(AssetStatus &field, AssetStatus status)
{
    field = status;
    emit(&field == &m_russianAssetStatus ? russianAssetStatusChanged() : englishAssetStatusChanged());
}

QCoro::Task<> EmbeddingService::refreshAssetStatus()
{
    QPointer<EmbeddingService> self = this;
    std::shared_ptr<ContextualEmbedding> model = m_model;
    QFuture<bool> probe = QtConcurrent::run(&m_workers, [model] { return model->hasAssets(); });
    const bool present = co_await probe;
    if (!self)
        co_return;
    // One multilingual model serves both scripts.
    const AssetStatus status = present ? AssetStatus::Available : AssetStatus::Missing;
    setAssetStatus(m_russianAssetStatus, status);
    setAssetStatus(m_englishAssetStatus, status);
}

void EmbeddingService::requestAssets(const QString &script)
{
    if (script != kCyrillic && script != kLatin)
        return;
    setAssetStatus(script == kCyrillic ? m_russianAssetStatus : m_englishAssetStatus,
                   AssetStatus::Downloading);
    m_scriptsWaiting.insert(script);
    startAssetDownload(true);
}

void EmbeddingService::requestRussianAssets()
{
    requestAssets(kCyrillic);
}

void EmbeddingService::requestEnglishAssets()
{
    requestAssets(kLatin);
}

void EmbeddingService::startAssetDownload(bool requestedByUser)
{
    if (m_assetDownloadRunning)
        return;
    // Without a network every embedding would ask again at once.
    if (!requestedByUser && m_lastAutomaticDownloadFailure.isValid() &&
        m_lastAutomaticDownloadFailure.secsTo(Clock::current().now()) < kAutomaticRetrySeconds)
        return;
    m_assetDownloadRunning = true;
    m_automaticDownload = !requestedByUser;
    runAssetDownload();
}

QCoro::Task<> EmbeddingService::runAssetDownload()
{
    QPointer<EmbeddingService> self = this;
    const QString repository = m_model->repositoryID();
    // The model folder lies at "<root>/<owner>/<name>".
    QString root = m_model->modelFolder();
    for (int i = 0; i < 2; ++i)
        root = root.section(u'/', 0, -2);
    QueltHubDownloader downloader(root);
    QString failure;
    try {
        const auto onProgress = [self](const std::shared_ptr<HubDownloadProgress> &progress) {
            if (!self)
                return;
            QObject::connect(progress.get(), &HubDownloadProgress::changed, self.data(),
                             [self, raw = progress.get()] {
                                 if (!self)
                                     return;
                                 self->m_assetDownloadProgress = raw->fraction();
                                 emit self->assetDownloadProgressChanged();
                             });
        };
        QCoro::Task<QString> download = downloader.download(
            repository, QStringLiteral("main"), ContextualEmbedding::filePatterns(), false, onProgress);
        co_await std::move(download);
    } catch (const QueltHubDownloaderError &error) {
        failure = error.description();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    m_assetDownloadRunning = false;
    // A request that ends without an error but without the model leaves the
    // scripts missing (not stuck on "downloading").
    const bool endedWithoutAssets = failure.isEmpty() && !m_model->hasAssets();
    if (endedWithoutAssets)
        failure = QStringLiteral("the model folder is still incomplete");
    if (failure.isEmpty()) {
        debugLog(QStringLiteral("✅ [AI] Asset download status updated: 1"));
        m_lastAutomaticDownloadFailure = QDateTime();
    } else {
        debugLog(QStringLiteral("❌ [AI] Asset download request failed: ") + failure);
        if (m_automaticDownload)
            m_lastAutomaticDownloadFailure = Clock::current().now();
    }

    // The one model serves both scripts: once it is whole, both are available.
    if (failure.isEmpty()) {
        setAssetStatus(m_russianAssetStatus, AssetStatus::Available);
        setAssetStatus(m_englishAssetStatus, AssetStatus::Available);
    } else {
        const AssetStatus status = endedWithoutAssets ? AssetStatus::Missing : AssetStatus::Error;
        if (m_scriptsWaiting.contains(kCyrillic))
            setAssetStatus(m_russianAssetStatus, status);
        if (m_scriptsWaiting.contains(kLatin))
            setAssetStatus(m_englishAssetStatus, status);
    }
    m_scriptsWaiting.clear();
}

} // namespace quelton
