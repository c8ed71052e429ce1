#include "ModelService.h"

#include "assistant/ModelFolder.h"
#include "assistant/ModelServiceError.h"
#include "core/AppPaths.h"
#include "core/Preferences.h"
#include "ml/MlError.h"
#include "ml/runtime/LanguageModel.h"
#include "store/DebugLog.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <nlohmann/json.hpp>

static void initCatalogResource()
{
    Q_INIT_RESOURCE(model_catalog);
}

namespace quelton {

namespace {

// A model-hub repository id as a relative folder: "owner/name" segments of
// letters, digits, '-', '_' and '.', never "." or "..".
bool isSafeRepositoryPath(const QString &id)
{
    const QStringList parts = id.split(QLatin1Char('/'));
    if (parts.size() != 2)
        return false;
    for (const auto &part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
        for (const QChar c : part)
            if (!(c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') ||
                  c == QLatin1Char('.')))
                return false;
    }
    return true;
}

struct LoadResult
{
    std::shared_ptr<ml::LanguageModel> model;
    QString error;
};

} // namespace

ModelService::ModelService(QObject *parent) : ModelService(Options{}, parent) {}

ModelService::ModelService(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_jobs(std::make_unique<ModelJobQueue>())
{
    qRegisterMetaType<ModelGenerationEvent>();
    qRegisterMetaType<StreamEnd>();
    initCatalogResource();
    const QVariant saved = Preferences::instance().value(ChatModelPreferenceKey);
    if (saved.isValid() && !saved.isNull())
        setChatModelID(saved.toString());
    loadCatalog();
    runStartup();
}

ModelService::~ModelService()
{
    for (const auto &task : std::as_const(m_downloadTasks))
        task.cancel.cancel();
    m_jobs.reset(); // cancels generations and waits for every worker
    // Their streams end now: the queue that would have reported is gone.
    for (const auto &stream : std::as_const(m_generations))
        if (stream)
            stream->finish({StreamEnd::Kind::Cancelled, QStringLiteral("The operation was cancelled.")});
}

// --- Published state -------------------------------------------------------

void ModelService::setChatModelID(const QString &id)
{
    m_chatModelID = id;
    if (id.isNull())
        Preferences::instance().remove(ChatModelPreferenceKey);
    else
        Preferences::instance().setValue(ChatModelPreferenceKey, id);
    emit chatModelIDChanged();
}

std::optional<ModelCatalogEntry> ModelService::entry(const QString &id) const
{
    for (const auto &e : m_entries)
        if (e.id == id)
            return e;
    return std::nullopt;
}

void ModelService::setDownloadState(const QString &id, const ModelDownloadState &state)
{
    m_downloadStates.insert(id, state);
    emit downloadStatesChanged();
}

void ModelService::setLoadState(const QString &id, const ModelLoadState &state)
{
    m_loadStates.insert(id, state);
    emit loadStatesChanged();
}

// --- Catalogue and storage ------------------------------------------------

void ModelService::loadCatalog()
{
    QFile file(m_options.catalogPath);
    if (!file.exists()) {
        debugLog(QStringLiteral("ModelService: model_catalog.json not found in bundle"));
        return;
    }
    try {
        if (!file.open(QIODevice::ReadOnly))
            throw ModelCatalogError(file.errorString().toStdString());
        m_entries = decodeModelCatalog(file.readAll());
    } catch (const ModelCatalogError &e) {
        debugLog(QStringLiteral("ModelService: failed to decode model_catalog.json — ") +
                 QString::fromStdString(e.what()));
        return;
    }
    emit entriesChanged();
}

QFuture<void> ModelService::refreshDownloadStates()
{
    QList<QPair<QString, QString>> folders;
    for (const auto &e : std::as_const(m_entries))
        folders.append({e.id, modelDirectory(e)});
    auto measured = QtConcurrent::run(&m_jobs->pool(), [folders] {
        QList<QPair<QString, ModelDownloadState>> states;
        for (const auto &[id, folder] : folders)
            states.append({id, ModelFolder::isComplete(folder)
                                   ? ModelDownloadState::downloaded(ModelFolder::sizeOnDisk(folder))
                                   : ModelDownloadState::notDownloaded()});
        return states;
    });
    return measured.then(this, [this](const QList<QPair<QString, ModelDownloadState>> &states) {
        for (const auto &[id, state] : states)
            m_downloadStates.insert(id, state);
        emit downloadStatesChanged();
    });
}

QString ModelService::modelsDirectory() const
{
    return AppPaths::applicationSupport() + QStringLiteral("/Quelt/models");
}

QString ModelService::modelDirectory(const ModelCatalogEntry &entry) const
{
    return modelsDirectory() + QLatin1Char('/') + entry.id;
}

bool ModelService::isDownloaded(const ModelCatalogEntry &entry) const
{
    return ModelFolder::isComplete(modelDirectory(entry));
}

qint64 ModelService::sizeOnDisk(const ModelCatalogEntry &entry) const
{
    return ModelFolder::sizeOnDisk(modelDirectory(entry));
}

QCoro::Task<void> ModelService::deleteModel(ModelCatalogEntry entry)
{
    const QString id = entry.id;
    if (!isSafeRepositoryPath(id))
        throw ModelServiceRuntimeError(
            ModelServiceRuntimeError::Kind::FileSystem,
            QStringLiteral("Refusing to remove the folder of the model id '%1'").arg(id));
    // A model being deleted is not used any more: stop its work and drop it
    // (a running load is discarded when it ends).
    dropHeldModel(id);
    QPointer<ModelService> self = this;
    const QString folder = modelDirectory(entry);
    // The future is made in a statement of its own: GCC 12 destroys a lambda
    // temporary inside a co_await expression twice.
    auto removal = QtConcurrent::run(&m_jobs->pool(), [folder]() -> QString {
        QDir dir(folder);
        if (!dir.exists() || dir.removeRecursively())
            return {};
        return QStringLiteral("Could not remove the model folder %1").arg(folder);
    });
    const QString error = co_await removal;
    if (!self)
        co_return;
    if (!error.isEmpty())
        throw ModelServiceRuntimeError(ModelServiceRuntimeError::Kind::FileSystem, error);
    setDownloadState(id, ModelDownloadState::notDownloaded());
    setLoadState(id, ModelLoadState::notLoaded());
}

void ModelService::ensureModelsDirectory()
{
    if (!AppPaths::ensurePrivateDirectory(modelsDirectory()))
        throw ModelServiceRuntimeError(
            ModelServiceRuntimeError::Kind::FileSystem,
            QStringLiteral("Could not create the models folder %1").arg(modelsDirectory()));
}

void ModelService::openModelsFolder()
{
    AppPaths::ensurePrivateDirectory(modelsDirectory());
    QDesktopServices::openUrl(QUrl::fromLocalFile(modelsDirectory()));
}

// --- Loading -----------------------------------------------------------------

QCoro::Task<void> ModelService::runStartup()
{
    QPointer<ModelService> self = this;
    auto refreshing = refreshDownloadStates();
    co_await refreshing;
    if (!self || m_chatModelID.isNull())
        co_return;
    const auto chosen = entry(m_chatModelID);
    if (chosen && m_downloadStates.value(chosen->id).kind == ModelDownloadState::Kind::Downloaded)
        loadModel(*chosen);
}

void ModelService::loadModel(const ModelCatalogEntry &entry)
{
    const auto kind = m_loadStates.value(entry.id).kind;
    if (kind == ModelLoadState::Kind::Loaded || kind == ModelLoadState::Kind::Loading)
        return;
    const quint64 serial = ++m_nextSerial;
    m_loadSerials.insert(entry.id, serial);
    setLoadState(entry.id, ModelLoadState::loading());
    runLoad(entry, serial);
}

QCoro::Task<void> ModelService::runLoad(ModelCatalogEntry entry, quint64 serial)
{
    QPointer<ModelService> self = this;
    const QString folder = modelDirectory(entry);
    ml::LanguageModel::Options options;
    options.threads = m_options.modelThreads;
    auto loading = QtConcurrent::run(&m_jobs->pool(), [folder, options]() -> LoadResult {
        try {
            if (!ModelFolder::isComplete(folder))
                return {nullptr,
                        QStringLiteral("The model's files are incomplete in %1: download the model first.")
                            .arg(folder)};
            return {ml::LanguageModel::load(folder.toStdString(), options), {}};
        } catch (const std::exception &e) {
            return {nullptr, QString::fromUtf8(e.what())};
        }
    });
    const LoadResult result = co_await loading;
    if (!self || m_loadSerials.value(entry.id) != serial)
        co_return; // unloaded, deleted or reloaded meanwhile
    if (!result.model) {
        setLoadState(entry.id, ModelLoadState::failed(result.error));
        co_return;
    }
    m_loadedContainers.insert(entry.id, result.model);
    setLoadState(entry.id, ModelLoadState::loaded());
}

void ModelService::dropHeldModel(const QString &id)
{
    m_loadSerials.insert(id, ++m_nextSerial);
    m_loadedContainers.remove(id);
    m_jobs->cancelAll(id);
}

void ModelService::unloadModel(const ModelCatalogEntry &entry)
{
    m_loadSerials.insert(entry.id, ++m_nextSerial);
    m_loadedContainers.remove(entry.id);
    setLoadState(entry.id, ModelLoadState::notLoaded());
}

// --- Generation --------------------------------------------------------------

std::unique_ptr<ModelGenerationStream> ModelService::generate(const ModelCatalogEntry &entry,
                                                              const QString &prompt,
                                                              const QList<ToolDefinition> &tools)
{
    auto stream = std::make_unique<ModelGenerationStream>();
    QPointer<ModelGenerationStream> target = stream.get();
    auto model = m_loadedContainers.value(entry.id);
    if (!model) {
        const StreamEnd end{StreamEnd::Kind::Failed, ModelServiceRuntimeError::notLoaded().description()};
        m_jobs->post([target, end] {
            if (target)
                target->finish(end);
        });
        return stream;
    }
    nlohmann::ordered_json schemas;
    for (const auto &tool : tools)
        schemas.push_back(nlohmann::ordered_json::parse(tool.schemaJson().toStdString()));
    ModelJobQueue *jobs = m_jobs.get();
    auto work = [jobs, target, prompt = prompt.toStdString(),
                 schemas](const std::shared_ptr<ml::LanguageModel> &m, std::stop_token stop) {
        const ml::GenerationSettings settings; // 512 tokens, temperature 0.6, top-p 1
        m->generate(
            prompt, schemas, settings,
            [jobs, target](const ml::GenerationEvent &e) {
                ModelGenerationEvent event;
                if (e.kind == ml::GenerationEvent::Kind::ToolCall) {
                    const auto arguments =
                        QJsonDocument::fromJson(QByteArray::fromStdString(e.toolCall.arguments.dump()));
                    event = ModelGenerationEvent::toolCall(QString::fromStdString(e.toolCall.name),
                                                           arguments.object());
                } else {
                    event = ModelGenerationEvent::textPiece(QString::fromStdString(e.text));
                }
                jobs->post([target, event] {
                    if (target)
                        target->append(event);
                });
            },
            stop);
    };
    auto ticket =
        m_jobs->enqueue(entry.id, std::move(model), std::move(work), [target](std::exception_ptr error) {
            if (target)
                target->finish(StreamEnd::fromException(error));
        });
    stream->setTicket(std::move(ticket));
    m_generations.removeIf([](const QPointer<ModelGenerationStream> &s) { return !s || s->isEnded(); });
    m_generations.append(target);
    return stream;
}

} // namespace quelton
