#pragma once

#include "assistant/ModelCatalogEntry.h"
#include "assistant/ModelGenerationEvent.h"
#include "assistant/ModelStates.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <optional>

namespace quelton {

class ModelGenerationStream;
class ModelService;

// State and rules of the models tab: the chat-model picker, the catalogue
// list with its two tabs and search, each model's controls for its download
// and load state, deleting after a confirmation, the models folder, and a
// test chat with the chosen model.
//
// A new instance is made each time the tab is selected; work it started in
// the service goes on when it is gone.
//
// Threads: the GUI thread.
class ModelsTabViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int catalogTab READ catalogTabIndex WRITE setCatalogTabIndex NOTIFY listChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY listChanged)
    Q_PROPERTY(QString chatInput READ chatInput WRITE setChatInput NOTIFY chatChanged)
    Q_PROPERTY(bool enableTestTool READ enableTestTool WRITE setEnableTestTool NOTIFY chatChanged)
    Q_PROPERTY(bool isGenerating READ isGenerating NOTIFY chatChanged)
public:
    enum class CatalogTab
    {
        Discover = 0,
        Downloaded = 1
    };
    static QString catalogTabText(CatalogTab tab); // "Discover", "Downloaded"

    // What a model row's control does.
    enum class RowAction
    {
        Download,
        Cancel,
        RetryDownload,
        Load,
        Unload,
        RetryLoad,
        Delete
    };
    struct RowButton
    {
        QString label;
        RowAction action;
        bool enabled = true;
        bool operator==(const RowButton &) const = default;
    };
    // The controls of one row for its entry's download and load state.
    struct RowControls
    {
        enum class Status
        {
            None,
            Progress, // determinate bar at `progress`
            Busy,     // indeterminate indicator (loading)
            Failed,   // "Failed" / "Load failed" in red, `tooltip` on hover
            Loaded    // "Loaded" in green
        };
        Status status = Status::None;
        QString statusText;
        QString tooltip;
        double progress = 0;
        QList<RowButton> buttons;
    };

    // One line of the test chat.
    struct ChatEntry
    {
        enum class Kind
        {
            UserText,
            AssistantText,
            ToolCall,
            Error
        };
        QUuid id;
        Kind kind = Kind::UserText;
        QString text;
        QString toolName;
        QJsonObject arguments;
    };

    ModelsTabViewModel(ModelService *modelService, QObject *parent = nullptr);

    ModelService *modelService() const { return m_modelService; }

    // Catalogue list.
    CatalogTab catalogTab() const { return m_catalogTab; }
    int catalogTabIndex() const { return int(m_catalogTab); }
    void setCatalogTabIndex(int tab);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    QList<ModelCatalogEntry> filteredEntries() const;
    QString emptyListText() const;
    static QString contextLengthLabel(int contextLength); // 32768 → "32K"
    static QString factsLine(const ModelCatalogEntry &entry);
    RowControls rowControls(const ModelCatalogEntry &entry) const;
    static RowControls controlsFor(const ModelDownloadState &download, const ModelLoadState &load);
    void performRowAction(const ModelCatalogEntry &entry, RowAction action);
    // "Delete" in the confirmation; a failure is dropped (the row stays).
    void confirmDelete(const ModelCatalogEntry &entry);

    // Chat-model picker: the loaded entries, in catalogue order.
    QList<ModelCatalogEntry> loadedEntries() const;
    bool isPickerEnabled() const { return !loadedEntries().isEmpty(); }
    QString pickerPlaceholder() const; // "Load a model below first" / "None selected"
    QString chatModelID() const;
    void setChatModelID(const QString &id);

    QString modelsFolderPath() const;
    void openModelsFolder();

    // The tab came on screen: brings every download state up to date.
    void tabShown();

    // Test chat.
    const QList<ChatEntry> &chatEntries() const { return m_chatEntries; }
    QString chatInput() const { return m_chatInput; }
    void setChatInput(const QString &text);
    bool enableTestTool() const { return m_enableTestTool; }
    void setEnableTestTool(bool enabled);
    bool isGenerating() const { return m_isGenerating; }
    bool hasChatModel() const { return !chatModelID().isEmpty(); }
    bool canEditChatInput() const { return hasChatModel() && !m_isGenerating; }
    bool canSend() const;
    QString chatPlaceholder() const;
    static QString callLine(const QString &toolName, const QJsonObject &arguments);
    void sendTestMessage();

signals:
    void listChanged();
    void rowsChanged();
    void pickerChanged();
    void chatChanged();
    // A row's "Delete": the view asks for confirmation.
    void deleteRequested(const quelton::ModelCatalogEntry &entry);
    // A line was appended to the chat (not when the last one grew).
    void chatEntryAppended();

private:
    void appendChatEntry(ChatEntry entry);
    void consume(const ModelGenerationEvent &event);

    ModelService *m_modelService;
    CatalogTab m_catalogTab = CatalogTab::Discover;
    QString m_searchText;
    QList<ChatEntry> m_chatEntries;
    QString m_chatInput;
    bool m_enableTestTool = false;
    bool m_isGenerating = false;
    // Index of the assistant line that streamed text goes into.
    std::optional<qsizetype> m_currentAssistant;
};

} // namespace quelton
