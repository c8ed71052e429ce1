#include "settings/ModelsTabViewModel.h"

#include "assistant/ModelGenerationStream.h"
#include "assistant/ModelService.h"
#include "assistant/StreamEnd.h"
#include "assistant/TestAssignTaskTool.h"
#include "store/ByteCountFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>

#include <exception>

namespace quelton {

namespace {

bool isDownloaded(const ModelService &service, const QString &id)
{
    return service.downloadState(id).kind == ModelDownloadState::Kind::Downloaded;
}

QString jsonValueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return u'"' + value.toString() + u'"';
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return QString::number(value.toDouble(), 'g', 15);
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return {};
}

} // namespace

ModelsTabViewModel::ModelsTabViewModel(ModelService *modelService, QObject *parent)
    : QObject(parent), m_modelService(modelService)
{
    connect(modelService, &ModelService::entriesChanged, this, &ModelsTabViewModel::listChanged);
    connect(modelService, &ModelService::downloadStatesChanged, this, &ModelsTabViewModel::listChanged);
    connect(modelService, &ModelService::downloadStatesChanged, this, &ModelsTabViewModel::rowsChanged);
    connect(modelService, &ModelService::loadStatesChanged, this, &ModelsTabViewModel::rowsChanged);
    connect(modelService, &ModelService::loadStatesChanged, this, &ModelsTabViewModel::pickerChanged);
    connect(modelService, &ModelService::chatModelIDChanged, this, &ModelsTabViewModel::pickerChanged);
    connect(modelService, &ModelService::chatModelIDChanged, this, &ModelsTabViewModel::chatChanged);
}

QString ModelsTabViewModel::catalogTabText(CatalogTab tab)
{
    return tab == CatalogTab::Downloaded ? QStringLiteral("Downloaded") : QStringLiteral("Discover");
}

void ModelsTabViewModel::setCatalogTabIndex(int tab)
{
    m_catalogTab = tab == 1 ? CatalogTab::Downloaded : CatalogTab::Discover;
    emit listChanged();
}

void ModelsTabViewModel::setSearchText(const QString &text)
{
    m_searchText = text;
    emit listChanged();
}

QList<ModelCatalogEntry> ModelsTabViewModel::filteredEntries() const
{
    const bool wantDownloaded = m_catalogTab == CatalogTab::Downloaded;
    QList<ModelCatalogEntry> entries;
    for (const ModelCatalogEntry &entry : m_modelService->entries()) {
        if (isDownloaded(*m_modelService, entry.id) != wantDownloaded)
            continue;
        // Used as typed: blanks are searched for like any other text.
        if (!m_searchText.isEmpty() && !entry.displayName.contains(m_searchText, Qt::CaseInsensitive))
            continue;
        entries.append(entry);
    }
    return entries;
}

QString ModelsTabViewModel::emptyListText() const
{
    return m_catalogTab == CatalogTab::Downloaded ? QStringLiteral("No models downloaded yet.")
                                                  : QStringLiteral("No matching models.");
}

QString ModelsTabViewModel::contextLengthLabel(int contextLength)
{
    if (contextLength < 1000)
        return QString::number(contextLength);
    return QString::number(contextLength / 1000) + u'K';
}

QString ModelsTabViewModel::factsLine(const ModelCatalogEntry &entry)
{
    const QString dot = QStringLiteral(" · ");
    return entry.quantLabel + dot + formatByteCount(entry.fileSizeBytes) + dot +
           contextLengthLabel(entry.contextLength) + QStringLiteral(" ctx · min ") +
           QString::number(entry.recommendedMinRAMGB) + QStringLiteral(" GB RAM");
}

ModelsTabViewModel::RowControls ModelsTabViewModel::rowControls(const ModelCatalogEntry &entry) const
{
    return controlsFor(m_modelService->downloadState(entry.id), m_modelService->loadState(entry.id));
}

ModelsTabViewModel::RowControls ModelsTabViewModel::controlsFor(const ModelDownloadState &download,
                                                                const ModelLoadState &load)
{
    using Status = RowControls::Status;
    const RowButton remove{QStringLiteral("Delete"), RowAction::Delete};
    RowControls controls;
    switch (download.kind) {
    case ModelDownloadState::Kind::NotDownloaded:
        controls.buttons = {{QStringLiteral("Download"), RowAction::Download}};
        return controls;
    case ModelDownloadState::Kind::Downloading:
        controls.status = Status::Progress;
        controls.progress = std::clamp(download.progress, 0.0, 1.0);
        controls.buttons = {{QStringLiteral("Cancel"), RowAction::Cancel}};
        return controls;
    case ModelDownloadState::Kind::Failed:
        controls.status = Status::Failed;
        controls.statusText = QStringLiteral("Failed");
        controls.tooltip = download.message;
        controls.buttons = {{QStringLiteral("Retry"), RowAction::RetryDownload}};
        return controls;
    case ModelDownloadState::Kind::Downloaded:
        break;
    }
    switch (load.kind) {
    case ModelLoadState::Kind::NotLoaded:
        controls.buttons = {{QStringLiteral("Load"), RowAction::Load}, remove};
        break;
    case ModelLoadState::Kind::Loading:
        controls.status = Status::Busy;
        // A model is not deleted from under its own load.
        controls.buttons = {{remove.label, remove.action, false}};
        break;
    case ModelLoadState::Kind::Loaded:
        controls.status = Status::Loaded;
        controls.statusText = QStringLiteral("Loaded");
        controls.buttons = {{QStringLiteral("Unload"), RowAction::Unload}, remove};
        break;
    case ModelLoadState::Kind::Failed:
        controls.status = Status::Failed;
        controls.statusText = QStringLiteral("Load failed");
        controls.tooltip = load.message;
        controls.buttons = {{QStringLiteral("Retry"), RowAction::RetryLoad}, remove};
        break;
    }
    return controls;
}

void ModelsTabViewModel::performRowAction(const ModelCatalogEntry &entry, RowAction action)
{
    switch (action) {
    case RowAction::Download:
    case RowAction::RetryDownload:
        m_modelService->download(entry);
        break;
    case RowAction::Cancel:
        m_modelService->cancelDownload(entry);
        break;
    case RowAction::Load:
    case RowAction::RetryLoad:
        m_modelService->loadModel(entry);
        break;
    case RowAction::Unload:
        m_modelService->unloadModel(entry);
        break;
    case RowAction::Delete:
        if (m_modelService->loadState(entry.id).kind != ModelLoadState::Kind::Loading)
            emit deleteRequested(entry);
        break;
    }
}

void ModelsTabViewModel::confirmDelete(const ModelCatalogEntry &entry)
{
    // The service unloads the model first; a folder that cannot be removed
    // leaves every state as it was, which the row shows.
    [](QPointer<ModelService> service, ModelCatalogEntry entry) -> QCoro::Task<void> {
        if (!service)
            co_return;
        try {
            co_await service->deleteModel(entry);
        } catch (const std::exception &) {
        }
    }(m_modelService, entry);
}

QList<ModelCatalogEntry> ModelsTabViewModel::loadedEntries() const
{
    QList<ModelCatalogEntry> entries;
    for (const ModelCatalogEntry &entry : m_modelService->entries()) {
        if (m_modelService->loadState(entry.id).kind == ModelLoadState::Kind::Loaded)
            entries.append(entry);
    }
    return entries;
}

QString ModelsTabViewModel::pickerPlaceholder() const
{
    return isPickerEnabled() ? QStringLiteral("None selected") : QStringLiteral("Load a model below first");
}

QString ModelsTabViewModel::chatModelID() const
{
    return m_modelService->chatModelID();
}

void ModelsTabViewModel::setChatModelID(const QString &id)
{
    m_modelService->setChatModelID(id.isEmpty() ? QString() : id);
}

QString ModelsTabViewModel::modelsFolderPath() const
{
    return m_modelService->modelsDirectory();
}

void ModelsTabViewModel::openModelsFolder()
{
    m_modelService->openModelsFolder();
}

void ModelsTabViewModel::tabShown()
{
    m_modelService->refreshDownloadStates();
}

void ModelsTabViewModel::setChatInput(const QString &text)
{
    m_chatInput = text;
    emit chatChanged();
}

void ModelsTabViewModel::setEnableTestTool(bool enabled)
{
    m_enableTestTool = enabled;
    emit chatChanged();
}

bool ModelsTabViewModel::canSend() const
{
    return canEditChatInput() && !m_chatInput.trimmed().isEmpty();
}

QString ModelsTabViewModel::chatPlaceholder() const
{
    if (!m_enableTestTool)
        return QStringLiteral("Say hi to the local model.");
    return QStringLiteral("Try: Лена, пришли, пожалуйста, отчёт до пятницы.");
}

QString ModelsTabViewModel::callLine(const QString &toolName, const QJsonObject &arguments)
{
    QStringList pieces;
    for (auto it = arguments.begin(); it != arguments.end(); ++it)
        pieces << it.key() + QStringLiteral(": ") + jsonValueText(it.value());
    return toolName + u'(' + pieces.join(QStringLiteral(", ")) + u')';
}

void ModelsTabViewModel::sendTestMessage()
{
    if (!hasChatModel() || m_isGenerating)
        return;
    const std::optional<ModelCatalogEntry> entry = m_modelService->entry(chatModelID());
    if (!entry)
        return;
    const QString prompt = m_chatInput.trimmed();
    if (prompt.isEmpty())
        return;
    m_chatInput.clear();
    appendChatEntry({QUuid::createUuid(), ChatEntry::Kind::UserText, prompt, {}, {}});
    m_isGenerating = true;
    m_currentAssistant.reset();
    emit chatChanged();

    QList<ToolDefinition> tools;
    if (m_enableTestTool)
        tools.append(makeAssignTaskTestTool());
    std::unique_ptr<ModelGenerationStream> owned = m_modelService->generate(*entry, prompt, tools);
    ModelGenerationStream *stream = owned.release();
    // The stream lives until it ends, whether or not this tab still exists.
    connect(stream, &ModelGenerationStream::ended, stream, &QObject::deleteLater);
    connect(stream, &ModelGenerationStream::eventReceived, this, &ModelsTabViewModel::consume);
    connect(stream, &ModelGenerationStream::ended, this, [this](const StreamEnd &end) {
        if (end.kind == StreamEnd::Kind::Failed || end.kind == StreamEnd::Kind::Cancelled)
            appendChatEntry({QUuid::createUuid(), ChatEntry::Kind::Error, end.error, {}, {}});
        m_isGenerating = false;
        emit chatChanged();
    });
    // Events that arrived before the connections were made.
    for (const ModelGenerationEvent &event : stream->events())
        consume(event);
    if (stream->isEnded())
        emit stream->ended(stream->end());
}

void ModelsTabViewModel::consume(const ModelGenerationEvent &event)
{
    if (event.kind == ModelGenerationEvent::Kind::ToolCall) {
        appendChatEntry(
            {QUuid::createUuid(), ChatEntry::Kind::ToolCall, {}, event.toolName, event.arguments});
        m_currentAssistant.reset();
        return;
    }
    if (m_currentAssistant && *m_currentAssistant < m_chatEntries.size() &&
        m_chatEntries[*m_currentAssistant].kind == ChatEntry::Kind::AssistantText) {
        m_chatEntries[*m_currentAssistant].text += event.text;
        emit chatChanged();
        return;
    }
    appendChatEntry({QUuid::createUuid(), ChatEntry::Kind::AssistantText, event.text, {}, {}});
    m_currentAssistant = m_chatEntries.size() - 1;
}

void ModelsTabViewModel::appendChatEntry(ChatEntry entry)
{
    m_chatEntries.append(std::move(entry));
    emit chatChanged();
    emit chatEntryAppended();
}

} // namespace quelton
