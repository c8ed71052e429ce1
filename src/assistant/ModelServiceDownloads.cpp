// The download side of ModelService: files from the model hub into the
// model's folder, pinned to one commit, with progress and cancellation.
#include "ModelService.h"

#include "assistant/HubCommit.h"
#include "assistant/ModelFolder.h"
#include "assistant/ModelServiceError.h"
#include "platform/hub/HubDownloadProgress.h"
#include "platform/hub/QueltHubDownloader.h"
#include "platform/hub/QueltHubDownloaderError.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace quelton {

namespace {

// The files of a chat model. The weight index is fetched too: without it a
// folder of shards cannot be told complete.
const QStringList &downloadPatterns()
{
    static const QStringList patterns{
        QStringLiteral("config.json"),           QStringLiteral("tokenizer.json"),
        QStringLiteral("tokenizer_config.json"), QStringLiteral("*.jinja"),
        QStringLiteral("*.safetensors"),         QStringLiteral("model.safetensors.index.json")};
    return patterns;
}

// The folder as it was before a download touched it.
struct FolderBefore
{
    bool existed = false;
    QStringList files;                // ModelFolder::snapshot
    std::optional<QByteArray> record; // the previous download record's bytes
};

FolderBefore lookBefore(const QString &folder)
{
    FolderBefore before;
    before.existed = QFileInfo(folder).isDir();
    before.files = ModelFolder::snapshot(folder);
    QFile record(folder + QLatin1Char('/') + ModelFolder::DownloadRecordName);
    if (record.open(QIODevice::ReadOnly))
        before.record = record.readAll();
    return before;
}

QString pathOf(const QString &snapshotLine)
{
    return snapshotLine.section(QLatin1Char('\t'), 0, 0);
}

void restoreRecord(const QString &folder, const FolderBefore &before)
{
    const QString path = folder + QLatin1Char('/') + ModelFolder::DownloadRecordName;
    if (!before.record) {
        QFile::remove(path);
        return;
    }
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(*before.record);
}

void removeEmptyFolders(const QString &folder, bool removeRoot)
{
    QStringList folders;
    QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        folders.append(it.next());
    std::sort(folders.begin(), folders.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const auto &path : folders)
        QDir().rmdir(path);
    if (removeRoot)
        QDir().rmdir(folder);
}

struct FolderAfter
{
    bool complete = false;
    qint64 size = 0;
};

// A cancelled download: removes every file it wrote (new or replaced files),
// keeps what was there before and puts the earlier record back.
FolderAfter undoDownload(const QString &folder, const FolderBefore &before)
{
    const QStringList now = ModelFolder::snapshot(folder);
    for (const auto &line : now) {
        const QString path = pathOf(line);
        if (path != ModelFolder::DownloadRecordName && !before.files.contains(line))
            QFile::remove(folder + QLatin1Char('/') + path);
    }
    restoreRecord(folder, before);
    removeEmptyFolders(folder, !before.existed);
    return {ModelFolder::isComplete(folder), ModelFolder::sizeOnDisk(folder)};
}

// A failed download keeps the files it finished; when it changed nothing,
// the earlier record comes back, so a complete model stays complete.
void settleFailedDownload(const QString &folder, const FolderBefore &before)
{
    QStringList now = ModelFolder::snapshot(folder);
    QStringList earlier = before.files;
    const auto isRecord = [](const QString &line) { return pathOf(line) == ModelFolder::DownloadRecordName; };
    now.removeIf(isRecord);
    earlier.removeIf(isRecord);
    if (now == earlier)
        restoreRecord(folder, before);
}

// A finished download: records every file with its size and tells whether the
// folder now holds a whole model.
FolderAfter recordFinishedDownload(const QString &folder, const QString &repository, const QString &commit)
{
    ModelFolder::DownloadRecord record{repository, commit, true, {}};
    const QDir root(folder);
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        record.files.append({root.relativeFilePath(it.filePath()), it.fileInfo().size()});
    }
    ModelFolder::writeDownloadRecord(folder, record);
    return {ModelFolder::isComplete(folder), ModelFolder::sizeOnDisk(folder)};
}

} // namespace

void ModelService::download(const ModelCatalogEntry &entry)
{
    if (m_downloadTasks.contains(entry.id))
        return;
    setDownloadState(entry.id, ModelDownloadState::downloading(0));
    DownloadTask task;
    task.serial = ++m_nextSerial;
    m_downloadTasks.insert(entry.id, task);
    runDownload(entry, task);
}

void ModelService::cancelDownload(const ModelCatalogEntry &entry)
{
    const auto it = m_downloadTasks.constFind(entry.id);
    if (it != m_downloadTasks.constEnd())
        it->cancel.cancel();
}

void ModelService::observeDownloadProgress(const QString &id, quint64 serial,
                                           const std::shared_ptr<HubDownloadProgress> &progress)
{
    // The observation holds no reference to the progress object: the
    // downloader owns it, and the reports carry the counts.
    auto apply = [this, id, serial](double fraction) {
        // Reports queued before the download reached its final state are dropped.
        const auto it = m_downloadTasks.constFind(id);
        if (it == m_downloadTasks.constEnd() || it->serial != serial)
            return;
        setDownloadState(id, ModelDownloadState::downloading(fraction));
    };
    const auto it = m_downloadTasks.find(id);
    if (it == m_downloadTasks.end() || it->serial != serial)
        return;
    it->observation = connect(
        progress.get(), &HubDownloadProgress::changed, this,
        [apply](qint64 completed, qint64 total) {
            apply(double(completed) / double(std::max<qint64>(total, 1)));
        },
        Qt::QueuedConnection);
    const double current = progress->fraction();
    QMetaObject::invokeMethod(
        this, [apply, current] { apply(current); }, Qt::QueuedConnection);
}

void ModelService::endDownloadObservation(const QString &id)
{
    const auto it = m_downloadTasks.find(id);
    if (it != m_downloadTasks.end())
        disconnect(it->observation);
}

QCoro::Task<void> ModelService::runDownload(ModelCatalogEntry entry, DownloadTask task)
{
    QPointer<ModelService> self = this;
    const QString id = entry.id;
    const QString folder = modelDirectory(entry);
    QThreadPool *pool = &m_jobs->pool();
    FolderBefore before;
    bool cancelled = false;
    QString failure;
    FolderAfter after;
    try {
        ensureModelsDirectory();
        auto looking = QtConcurrent::run(pool, [folder] { return lookBefore(folder); });
        before = co_await looking;
        if (!self)
            co_return;
        QueltHubDownloader downloader(modelsDirectory(), m_options.hubBaseUrl.isValid()
                                                             ? m_options.hubBaseUrl
                                                             : QueltHubDownloader::configuredBaseUrl());
        // Every file comes from the commit "main" points to now, even if
        // "main" moves while the files transfer.
        // Arguments of co_await calls are named locals: GCC 12 destroys
        // temporaries inside a co_await expression twice.
        const QUrl hubUrl = downloader.baseUrl();
        const QString revision = QStringLiteral("main");
        const QString commit = co_await resolveHubCommit(hubUrl, id, revision, task.cancel);
        if (!self)
            co_return;
        if (!QDir().mkpath(folder))
            throw ModelServiceRuntimeError(ModelServiceRuntimeError::Kind::FileSystem,
                                           QStringLiteral("Could not create the folder %1").arg(folder));
        ModelFolder::writeDownloadRecord(folder, {id, commit, false, {}});
        const quint64 serial = task.serial;
        const QueltHubDownloader::ProgressHandler onProgress =
            [self, id, serial](const std::shared_ptr<HubDownloadProgress> &progress) {
                if (self)
                    self->observeDownloadProgress(id, serial, progress);
            };
        const std::optional<QString> pinned = commit;
        const QStringList patterns = downloadPatterns();
        co_await downloader.download(id, pinned, patterns, false, onProgress, task.cancel);
        if (!self)
            co_return;
        auto recording = QtConcurrent::run(
            pool, [folder, id, commit] { return recordFinishedDownload(folder, id, commit); });
        after = co_await recording;
        if (!self)
            co_return;
        if (!after.complete)
            failure = QStringLiteral("The repository %1 holds no complete model: config.json, tokenizer.json "
                                     "and every weight file are needed.")
                          .arg(id);
    } catch (const QueltHubDownloaderError &e) {
        cancelled = e.kind() == QueltHubDownloaderError::Kind::Cancelled;
        failure = e.description();
    } catch (const ModelServiceRuntimeError &e) {
        failure = e.description();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;

    if (cancelled) {
        auto undoing = QtConcurrent::run(pool, [folder, before] { return undoDownload(folder, before); });
        after = co_await undoing;
        if (!self)
            co_return;
    } else if (!failure.isEmpty() && !before.files.isEmpty()) {
        auto settling = QtConcurrent::run(pool, [folder, before] { settleFailedDownload(folder, before); });
        co_await settling;
        if (!self)
            co_return;
    }

    endDownloadObservation(id);
    if (cancelled) {
        if (after.complete) {
            setDownloadState(id, ModelDownloadState::downloaded(after.size));
        } else {
            setDownloadState(id, ModelDownloadState::notDownloaded());
            dropHeldModel(id);
            setLoadState(id, ModelLoadState::notLoaded());
        }
    } else if (!failure.isEmpty()) {
        setDownloadState(id, ModelDownloadState::failed(failure));
    } else {
        setDownloadState(id, ModelDownloadState::downloaded(after.size));
    }
    m_downloadTasks.remove(id);
}

} // namespace quelton
