#include "settings/ModelsTabView.h"

#include "assistant/ModelService.h"
#include "settings/ModelsTabViewModel.h"
#include "settings/SettingsSection.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace quelton {

namespace {

using Entry = ModelsTabViewModel::ChatEntry;
using Status = ModelsTabViewModel::RowControls::Status;

QLabel *badge(const QString &text, const QString &color, QWidget *parent)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setWordWrap(false);
    label->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 4px; padding: 2px 6px; "
                                        "font-weight: bold; font-size: 10px;")
                             .arg(color, QColor(color).lighter(185).name()));
    return label;
}

} // namespace

ModelsTabView::ModelsTabView(ModelsTabViewModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);

    // Default model.
    auto *defaults = new SettingsSection(QStringLiteral("Default Model"), this);
    auto *pickerRow = new QHBoxLayout;
    m_picker = new QComboBox(defaults);
    m_picker->setObjectName(QStringLiteral("chatModelPicker"));
    pickerRow->addWidget(makePlainLabel(QStringLiteral("Chat model"), defaults));
    pickerRow->addWidget(m_picker, 1);
    defaults->addRowLayout(pickerRow);
    defaults->setFooter(
        QStringLiteral("Used for chat. A separate model for background graph processing will be "
                       "added once that feature exists (BACKLOG.MD #4)."));
    layout->addWidget(defaults);

    // Catalogue.
    auto *hub = new SettingsSection(QStringLiteral("Model Hub"), this);
    auto *tabs = new QHBoxLayout;
    tabs->setSpacing(0);
    auto *group = new QButtonGroup(this);
    m_discover =
        new QPushButton(ModelsTabViewModel::catalogTabText(ModelsTabViewModel::CatalogTab::Discover), hub);
    m_downloaded =
        new QPushButton(ModelsTabViewModel::catalogTabText(ModelsTabViewModel::CatalogTab::Downloaded), hub);
    m_discover->setObjectName(QStringLiteral("catalogDiscover"));
    m_downloaded->setObjectName(QStringLiteral("catalogDownloaded"));
    for (QPushButton *button : {m_discover, m_downloaded}) {
        button->setCheckable(true);
        tabs->addWidget(button);
    }
    group->addButton(m_discover, 0);
    group->addButton(m_downloaded, 1);
    m_discover->setChecked(true);
    hub->addRowLayout(tabs);
    m_search = new QLineEdit(hub);
    m_search->setObjectName(QStringLiteral("modelSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search models…"));
    hub->addRow(m_search);
    hub->setFooter(
        QStringLiteral("Small local language models for on-device chat and summaries. Nothing leaves "
                       "your computer."));
    layout->addWidget(hub);
    m_list = new SettingsSection(QString(), this);
    m_list->setObjectName(QStringLiteral("modelList"));
    layout->addWidget(m_list);

    // Models folder.
    auto *storage = new SettingsSection(QStringLiteral("Storage"), this);
    auto *folderRow = new QHBoxLayout;
    QLabel *path = makeSecondaryLabel(QString(), storage, true);
    path->setObjectName(QStringLiteral("modelsFolderPath"));
    path->setWordWrap(false);
    QFont mono = path->font();
    mono.setFamily(QStringLiteral("monospace"));
    path->setFont(mono);
    path->setText(path->fontMetrics().elidedText(m_model->modelsFolderPath(), Qt::ElideMiddle, 420));
    path->setToolTip(m_model->modelsFolderPath());
    auto *open = new QPushButton(QStringLiteral("Open Folder"), storage);
    open->setObjectName(QStringLiteral("openModelsFolder"));
    folderRow->addWidget(path, 1);
    folderRow->addWidget(open);
    storage->addRowLayout(folderRow);
    storage->setFooter(
        QStringLiteral("Same folder for every build of the app — models are never downloaded twice."));
    layout->addWidget(storage);

    // Test chat.
    auto *chat = new SettingsSection(QStringLiteral("Test a Loaded Model"), this);
    m_chatHint = makeSecondaryLabel(QStringLiteral("Select a chat model above first."), chat, true);
    m_chatHint->setObjectName(QStringLiteral("chatHint"));
    chat->addRow(m_chatHint);
    m_testTool = new QCheckBox(QStringLiteral("Enable test tool (assign_task)"), chat);
    m_testTool->setObjectName(QStringLiteral("testToolSwitch"));
    m_testTool->setToolTip(
        QStringLiteral("Sends a built-in test tool alongside the message — checks whether this "
                       "model/quant actually performs tool calling on this computer."));
    chat->addRow(m_testTool);
    m_transcriptArea = new QScrollArea(chat);
    m_transcriptArea->setObjectName(QStringLiteral("chatTranscript"));
    m_transcriptArea->setWidgetResizable(true);
    m_transcriptArea->setMinimumHeight(160);
    m_transcriptArea->setMaximumHeight(240);
    m_transcript = new QWidget(m_transcriptArea);
    m_transcriptLayout = new QVBoxLayout(m_transcript);
    m_transcriptLayout->setContentsMargins(0, 4, 0, 4);
    m_transcriptLayout->setSpacing(8);
    m_transcriptLayout->addStretch();
    m_transcriptArea->setWidget(m_transcript);
    chat->addRow(m_transcriptArea);
    auto *inputRow = new QHBoxLayout;
    m_chatInput = new QLineEdit(chat);
    m_chatInput->setObjectName(QStringLiteral("chatInput"));
    m_send = new QPushButton(QStringLiteral("Send"), chat);
    m_send->setObjectName(QStringLiteral("chatSend"));
    inputRow->addWidget(m_chatInput, 1);
    inputRow->addWidget(m_send);
    chat->addRowLayout(inputRow);
    chat->setFooter(
        QStringLiteral("Send a quick message to a loaded model to confirm it runs on this computer. "
                       "Load a model above first."));
    layout->addWidget(chat);
    layout->addStretch();

    connect(m_picker, &QComboBox::activated, this,
            [this](int index) { m_model->setChatModelID(m_picker->itemData(index).toString()); });
    connect(group, &QButtonGroup::idClicked, m_model, &ModelsTabViewModel::setCatalogTabIndex);
    connect(m_search, &QLineEdit::textChanged, m_model, &ModelsTabViewModel::setSearchText);
    connect(open, &QPushButton::clicked, m_model, &ModelsTabViewModel::openModelsFolder);
    connect(m_testTool, &QCheckBox::toggled, m_model, &ModelsTabViewModel::setEnableTestTool);
    connect(m_chatInput, &QLineEdit::textEdited, m_model, &ModelsTabViewModel::setChatInput);
    connect(m_chatInput, &QLineEdit::returnPressed, m_model, &ModelsTabViewModel::sendTestMessage);
    connect(m_send, &QPushButton::clicked, m_model, &ModelsTabViewModel::sendTestMessage);
    connect(m_model, &ModelsTabViewModel::pickerChanged, this, &ModelsTabView::refreshPicker);
    connect(m_model, &ModelsTabViewModel::listChanged, this, &ModelsTabView::refreshList);
    connect(m_model, &ModelsTabViewModel::rowsChanged, this, &ModelsTabView::refreshList);
    connect(m_model, &ModelsTabViewModel::chatChanged, this, &ModelsTabView::refreshChatControls);
    connect(m_model, &ModelsTabViewModel::chatChanged, this, &ModelsTabView::refreshTranscript);
    connect(m_model, &ModelsTabViewModel::chatEntryAppended, this, [this] {
        // Once the new line is laid out, bring its bottom edge into view.
        QTimer::singleShot(0, m_transcriptArea, [area = QPointer<QScrollArea>(m_transcriptArea)] {
            if (area)
                area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        });
    });
    connect(m_model, &ModelsTabViewModel::deleteRequested, this, &ModelsTabView::confirmDelete);
    refreshPicker();
    refreshList();
    refreshChatControls();
    refreshTranscript();
}

void ModelsTabView::addSection(QWidget *section)
{
    auto *box = static_cast<QVBoxLayout *>(layout());
    box->insertWidget(box->count() - 1, section);
}

void ModelsTabView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_model->tabShown();
    }
}

void ModelsTabView::refreshPicker()
{
    const QSignalBlocker blocker(m_picker);
    m_picker->clear();
    m_picker->addItem(m_model->pickerPlaceholder(), QString());
    int selected = m_model->chatModelID().isEmpty() ? 0 : -1;
    for (const ModelCatalogEntry &entry : m_model->loadedEntries()) {
        m_picker->addItem(entry.displayName, entry.id);
        if (entry.id == m_model->chatModelID())
            selected = m_picker->count() - 1;
    }
    m_picker->setCurrentIndex(selected);
    m_picker->setEnabled(m_model->isPickerEnabled());
}

void ModelsTabView::refreshList()
{
    m_discover->setChecked(m_model->catalogTab() == ModelsTabViewModel::CatalogTab::Discover);
    m_downloaded->setChecked(m_model->catalogTab() == ModelsTabViewModel::CatalogTab::Downloaded);
    m_list->clearRows();
    const QList<ModelCatalogEntry> entries = m_model->filteredEntries();
    if (entries.isEmpty()) {
        QLabel *empty = makeSecondaryLabel(m_model->emptyListText(), m_list, true);
        empty->setObjectName(QStringLiteral("modelListEmpty"));
        m_list->addRow(empty);
        return;
    }
    for (const ModelCatalogEntry &entry : entries)
        m_list->addRow(makeRow(entry, m_list));
}

QWidget *ModelsTabView::makeRow(const ModelCatalogEntry &entry, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("modelRow"));
    row->setProperty("modelID", entry.id);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QHBoxLayout;
    title->setSpacing(6);
    QLabel *name = makePlainLabel(entry.displayName, row);
    name->setWordWrap(false);
    title->addWidget(name);
    if (entry.isRecommendedDefault)
        title->addWidget(badge(QStringLiteral("Recommended"), QStringLiteral("#7b3fe4"), row));
    if (entry.supportsToolCalling)
        title->addWidget(badge(QStringLiteral("Tool calling"), QStringLiteral("#0a84ff"), row));
    title->addStretch();
    texts->addLayout(title);
    texts->addWidget(makeSecondaryLabel(ModelsTabViewModel::factsLine(entry), row, true));
    line->addLayout(texts, 1);

    const ModelsTabViewModel::RowControls controls = m_model->rowControls(entry);
    switch (controls.status) {
    case Status::None:
        break;
    case Status::Progress: {
        auto *bar = new QProgressBar(row);
        bar->setObjectName(QStringLiteral("downloadProgress"));
        bar->setRange(0, 1000);
        bar->setValue(int(controls.progress * 1000));
        bar->setTextVisible(false);
        bar->setFixedWidth(80);
        line->addWidget(bar);
        break;
    }
    case Status::Busy: {
        auto *bar = new QProgressBar(row);
        bar->setObjectName(QStringLiteral("loadProgress"));
        bar->setRange(0, 0);
        bar->setFixedWidth(40);
        line->addWidget(bar);
        break;
    }
    case Status::Failed:
    case Status::Loaded: {
        QLabel *status = makePlainLabel(controls.statusText, row);
        status->setObjectName(QStringLiteral("modelStatus"));
        status->setToolTip(controls.tooltip);
        status->setStyleSheet(controls.status == Status::Loaded
                                  ? QStringLiteral("color: #34c759; font-weight: bold;")
                                  : QStringLiteral("color: #ff3b30;"));
        line->addWidget(status);
        break;
    }
    }
    for (const ModelsTabViewModel::RowButton &button : controls.buttons) {
        auto *push = new QPushButton(button.label, row);
        push->setObjectName(QStringLiteral("modelButton") + button.label);
        push->setEnabled(button.enabled);
        if (button.action == ModelsTabViewModel::RowAction::Delete)
            push->setStyleSheet(QStringLiteral("color: #ff3b30;"));
        connect(push, &QPushButton::clicked, m_model,
                [this, entry, action = button.action] { m_model->performRowAction(entry, action); });
        line->addWidget(push);
    }
    return row;
}

void ModelsTabView::confirmDelete(const ModelCatalogEntry &entry)
{
    askToConfirm(this, QStringLiteral("Delete Model?"),
                 QStringLiteral("This removes the model files from disk. You can download it again later."),
                 QStringLiteral("Delete"), [entry, model = QPointer<ModelsTabViewModel>(m_model)] {
                     if (model)
                         model->confirmDelete(entry);
                 });
}

void ModelsTabView::refreshChatControls()
{
    m_chatHint->setVisible(!m_model->hasChatModel());
    m_chatInput->setEnabled(m_model->canEditChatInput());
    m_chatInput->setPlaceholderText(m_model->chatPlaceholder());
    if (m_chatInput->text() != m_model->chatInput())
        m_chatInput->setText(m_model->chatInput());
    m_send->setEnabled(m_model->canSend());
    const QSignalBlocker blocker(m_testTool);
    m_testTool->setChecked(m_model->enableTestTool());
}

void ModelsTabView::refreshTranscript()
{
    // Lines are only appended or the last one grows: rebuild the tail.
    const QList<Entry> &entries = m_model->chatEntries();
    const int shown = m_transcriptLayout->count() - 1; // without the stretch
    for (int i = std::max(0, shown - 1); i < shown; ++i) {
        QLayoutItem *item = m_transcriptLayout->takeAt(i);
        if (QWidget *widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    for (int i = std::max(0, shown - 1); i < entries.size(); ++i)
        m_transcriptLayout->insertWidget(i, makeBubble(i, m_transcript));
}

QWidget *ModelsTabView::makeBubble(int index, QWidget *parent)
{
    const Entry &entry = m_model->chatEntries().at(index);
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("chatLine"));
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    QLabel *text = makePlainLabel(QString(), row);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    switch (entry.kind) {
    case Entry::Kind::UserText:
        text->setText(entry.text);
        text->setStyleSheet(
            QStringLiteral("background: rgba(10,132,255,38); border-radius: 8px; padding: 8px;"));
        line->addSpacing(40);
        line->addStretch();
        line->addWidget(text);
        break;
    case Entry::Kind::AssistantText:
        text->setText(entry.text);
        text->setStyleSheet(
            QStringLiteral("background: rgba(128,128,128,31); border-radius: 8px; padding: 8px;"));
        line->addWidget(text);
        line->addStretch();
        line->addSpacing(40);
        break;
    case Entry::Kind::ToolCall: {
        text->setText(QStringLiteral("🔧 ") + ModelsTabViewModel::callLine(entry.toolName, entry.arguments));
        QFont mono = text->font();
        mono.setFamily(QStringLiteral("monospace"));
        text->setFont(mono);
        text->setStyleSheet(
            QStringLiteral("background: rgba(255,149,0,31); border-radius: 8px; padding: 8px;"));
        line->addWidget(text, 1);
        break;
    }
    case Entry::Kind::Error:
        text->setText(entry.text);
        text->setStyleSheet(QStringLiteral("color: #ff3b30;"));
        line->addWidget(text, 1);
        break;
    }
    return row;
}

} // namespace quelton
