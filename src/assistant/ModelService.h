#pragma once

#include "assistant/ModelCatalogEntry.h"
#include "assistant/ModelGenerationStream.h"
#include "assistant/ModelJobQueue.h"
#include "assistant/ModelStates.h"
#include "assistant/ToolDefinition.h"
#include "core/CancelToken.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>

namespace quelton::ml {
class LanguageModel;
}

namespace quelton {

class HubDownloadProgress;

// The one owner of everything the app knows about local language models: the
// catalogue (the resource ":/model_catalog.json"), the download and load state
// of each model, the chat model the user chose (preference
// "ModelService.chatModelID"), the model folders under "Quelt/models/<id>",
// and the models held in memory.
//
// Model folders are loaded from disk only, once they are complete (config,
// tokenizer, every weight file); a model is never fetched while loading.
// Loading, generation, folder walks and removals run on workers; every
// published value changes on the GUI thread. One generation at a time runs per
// model: later ones (plain generations and Ask AI questions alike) wait their
// turn in a per-model queue.
//
// Published values notify on every assignment.
//
// Threads: the GUI thread only (workers report back through queued calls).
class ModelService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<quelton::ModelCatalogEntry> entries READ entries NOTIFY entriesChanged)
    Q_PROPERTY(quelton::ModelDownloadStates downloadStates READ downloadStates NOTIFY downloadStatesChanged)
    Q_PROPERTY(quelton::ModelLoadStates loadStates READ loadStates NOTIFY loadStatesChanged)
    // A null string when no chat model is chosen.
    Q_PROPERTY(QString chatModelID READ chatModelID WRITE setChatModelID NOTIFY chatModelIDChanged)
public:
    inline static const QString ChatModelPreferenceKey = QStringLiteral("ModelService.chatModelID");

    struct Options
    {
        QString catalogPath = QStringLiteral(":/model_catalog.json");
        // Empty: QueltHubDownloader's configured address.
        QUrl hubBaseUrl;
        // Compute threads per loaded model; 0: the engine's default.
        size_t modelThreads = 0;
    };

    // Runs the start-up: preference, catalogue, download states (on a
    // worker), then loads the saved chat model when it is downloaded.
    explicit ModelService(QObject *parent = nullptr);
    explicit ModelService(Options options, QObject *parent = nullptr);
    // Cancels downloads and generations and waits for the workers.
    ~ModelService() override;

    // --- Published state ------------------------------------------------
    const QList<ModelCatalogEntry> &entries() const { return m_entries; }
    const ModelDownloadStates &downloadStates() const { return m_downloadStates; }
    const ModelLoadStates &loadStates() const { return m_loadStates; }
    ModelDownloadState downloadState(const QString &id) const { return m_downloadStates.value(id); }
    ModelLoadState loadState(const QString &id) const { return m_loadStates.value(id); }
    QString chatModelID() const { return m_chatModelID; }
    // Stores the id in the preference at once; a null string removes the key.
    void setChatModelID(const QString &id);
    // The first catalogue entry with this id.
    std::optional<ModelCatalogEntry> entry(const QString &id) const;

    // --- Catalogue and storage -------------------------------------------
    // Reads the catalogue into `entries`; failures only go to the diagnostic log.
    void loadCatalog();
    // Recomputes every entry's download state from its folder (on a worker);
    // the future finishes once the states are published.
    QFuture<void> refreshDownloadStates();
    QString modelsDirectory() const;
    // The model's folder, whether or not it exists.
    QString modelDirectory(const ModelCatalogEntry &entry) const;
    // Whether the folder holds a whole model (ModelFolder::isComplete).
    bool isDownloaded(const ModelCatalogEntry &entry) const;
    qint64 sizeOnDisk(const ModelCatalogEntry &entry) const;
    // Unloads the model (cancelling its work) and removes its folder on a
    // worker, then sets notDownloaded / notLoaded. Throws
    // ModelServiceRuntimeError(FileSystem) with every state unchanged when the
    // folder cannot be removed. The chat model choice stays.
    QCoro::Task<void> deleteModel(ModelCatalogEntry entry);
    // Creates the models folder (0700); throws ModelServiceRuntimeError(FileSystem).
    void ensureModelsDirectory();
    // Creates the models folder (ignoring failure) and opens it in the file manager.
    void openModelsFolder();

    // --- Downloads ---------------------------------------------------------
    // Starts downloading unless a download of that id runs; never fails, the
    // outcome shows in downloadStates.
    void download(const ModelCatalogEntry &entry);
    // Stops a running download: the files it wrote are removed, files that
    // were there before stay.
    void cancelDownload(const ModelCatalogEntry &entry);
    bool isDownloading(const QString &id) const { return m_downloadTasks.contains(id); }

    // --- Loading and generation ------------------------------------------
    // Loads a complete model folder on a worker; returns at once when the
    // model is loaded or loading. The outcome shows in loadStates.
    void loadModel(const ModelCatalogEntry &entry);
    // Drops the held model and sets notLoaded (a running load is discarded).
    void unloadModel(const ModelCatalogEntry &entry);
    // One user message with optional tool schemas, at most 512 tokens. Ends at
    // once with the notLoaded error when the model is not held.
    std::unique_ptr<ModelGenerationStream> generate(const ModelCatalogEntry &entry, const QString &prompt,
                                                    const QList<ToolDefinition> &tools = {});
    // The held model of an id, or null.
    std::shared_ptr<ml::LanguageModel> loadedModel(const QString &id) const
    {
        return m_loadedContainers.value(id);
    }
    // The per-model queue that every generation goes through (Ask AI uses it too).
    ModelJobQueue &jobQueue() { return *m_jobs; }

signals:
    void entriesChanged();
    void downloadStatesChanged();
    void loadStatesChanged();
    void chatModelIDChanged();

private:
    struct DownloadTask
    {
        CancelToken cancel;
        quint64 serial = 0;
        QMetaObject::Connection observation; // progress → downloadStates
    };

    void setDownloadState(const QString &id, const ModelDownloadState &state);
    void setLoadState(const QString &id, const ModelLoadState &state);
    QCoro::Task<void> runStartup();
    QCoro::Task<void> runLoad(ModelCatalogEntry entry, quint64 serial);
    QCoro::Task<void> runDownload(ModelCatalogEntry entry, DownloadTask task);
    void dropHeldModel(const QString &id);
    void observeDownloadProgress(const QString &id, quint64 serial,
                                 const std::shared_ptr<HubDownloadProgress> &progress);
    void endDownloadObservation(const QString &id);

    Options m_options;
    std::unique_ptr<ModelJobQueue> m_jobs;
    QList<ModelCatalogEntry> m_entries;
    ModelDownloadStates m_downloadStates;
    ModelLoadStates m_loadStates;
    QString m_chatModelID;
    QHash<QString, DownloadTask> m_downloadTasks;
    QHash<QString, std::shared_ptr<ml::LanguageModel>> m_loadedContainers;
    // Bumped by every load, unload and delete of an id: a load whose number
    // is no longer current is discarded.
    QHash<QString, quint64> m_loadSerials;
    QList<QPointer<ModelGenerationStream>> m_generations; // ended by the destructor
    quint64 m_nextSerial = 0;
};

} // namespace quelton

Q_DECLARE_METATYPE(quelton::ModelDownloadStates)
Q_DECLARE_METATYPE(quelton::ModelLoadStates)
