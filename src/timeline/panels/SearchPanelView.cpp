#include "timeline/panels/SearchPanelView.h"

#include "timeline/panels/AskAIAnswerView.h"
#include "timeline/panels/SearchResultRowView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace quelton {

namespace {

constexpr int CardWidth = 600;

QLabel *plainLabel(const QString &text, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style);
    return label;
}

QPushButton *flatButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QString chipStyle(bool selected)
{
    return selected ? QStringLiteral(
                          "QPushButton { color: rgba(255,255,255,242); background: rgba(255,255,255,36); "
                          "border-radius: 10px; padding: 4px 10px; font-size: 11px; font-weight: 600; }")
                    : QStringLiteral(
                          "QPushButton { color: rgba(255,255,255,115); background: transparent; "
                          "border-radius: 10px; padding: 4px 10px; font-size: 11px; font-weight: 600; }");
}

QWidget *centredLine(const QString &text, QWidget *parent)
{
    auto *line = new QWidget(parent);
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 20, 0, 20);
    layout->addStretch();
    layout->addWidget(
        plainLabel(text, QStringLiteral("color: rgba(255,255,255,128); font-size: 13px;"), line));
    layout->addStretch();
    return line;
}

} // namespace

SearchPanelView::SearchPanelView(SearchPanelModel *model, ThumbnailLoader loadThumbnail, QWidget *parent)
    : QWidget(parent), m_model(model), m_loadThumbnail(std::move(loadThumbnail))
{
    setObjectName(QStringLiteral("searchPanel"));
    setFixedWidth(CardWidth);
    setAttribute(Qt::WA_TranslucentBackground);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    m_title =
        plainLabel(QStringLiteral("🔍 Search"),
                   QStringLiteral("color: rgba(255,255,255,179); font-size: 12px; font-weight: 600;"), this);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setContentsMargins(18, 10, 18, 4);
    m_title->setCursor(Qt::OpenHandCursor);
    m_title->installEventFilter(this);
    m_layout->addWidget(m_title);

    auto *inputRow = new QWidget(this);
    inputRow->setFixedHeight(58);
    auto *row = new QHBoxLayout(inputRow);
    row->setContentsMargins(18, 0, 18, 0);
    row->setSpacing(12);
    m_icon =
        plainLabel(QString(), QStringLiteral("color: rgba(255,255,255,140); font-size: 17px;"), inputRow);
    m_icon->setFixedWidth(22);
    m_input = new QLineEdit(inputRow);
    m_input->setObjectName(QStringLiteral("searchInput"));
    m_input->setFrame(false);
    m_input->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; color: white; font-size: 17px; }"));
    m_clear = flatButton(QStringLiteral("✕"), QStringLiteral("searchClear"), inputRow);
    m_clear->setStyleSheet(QStringLiteral("color: rgba(255,255,255,89); font-size: 15px; border: none;"));
    auto *escape = flatButton(QStringLiteral("ESC"), QStringLiteral("searchClose"), inputRow);
    escape->setStyleSheet(
        QStringLiteral("QPushButton { color: rgba(255,255,255,102); font-size: 10px; font-weight: "
                       "bold; background: rgba(255,255,255,20); border-radius: 4px; padding: 3px "
                       "6px; border: none; }"));
    row->addWidget(m_icon);
    row->addWidget(m_input, 1);
    row->addWidget(m_clear);
    row->addWidget(escape);
    m_layout->addWidget(inputRow);

    // Which of the two things the panel does; Ask AI needs a loaded model.
    auto *modes = new QWidget(this);
    auto *modeRow = new QHBoxLayout(modes);
    modeRow->setContentsMargins(18, 0, 18, 6);
    modeRow->setSpacing(6);
    m_searchMode = flatButton(QStringLiteral("Search"), QStringLiteral("modeSearch"), modes);
    m_askMode = flatButton(QStringLiteral("Ask AI"), QStringLiteral("modeAskAI"), modes);
    modeRow->addWidget(m_searchMode);
    modeRow->addWidget(m_askMode);
    modeRow->addStretch();
    m_layout->addWidget(modes);

    m_divider = new QWidget(this);
    m_divider->setFixedHeight(1);
    m_divider->setStyleSheet(QStringLiteral("background: rgba(255,255,255,20);"));
    m_layout->addWidget(m_divider);

    connect(m_input, &QLineEdit::textEdited, m_model, &SearchPanelModel::setSearchText);
    connect(m_input, &QLineEdit::returnPressed, m_model, &SearchPanelModel::submit);
    connect(m_clear, &QPushButton::clicked, this, [this] {
        m_input->clear();
        m_model->setSearchText(QString());
    });
    connect(escape, &QPushButton::clicked, this, &SearchPanelView::closeRequested);
    connect(m_searchMode, &QPushButton::clicked, this, [this] { emit modeRequested(SearchMode::search); });
    connect(m_askMode, &QPushButton::clicked, this, [this] { emit modeRequested(SearchMode::askAI); });
    connect(m_model, &SearchPanelModel::changed, this, &SearchPanelView::refresh);
    refresh();
}

void SearchPanelView::setSearchText(const QString &text)
{
    if (m_input->text() != text)
        m_input->setText(text);
    m_model->setSearchText(text);
}

void SearchPanelView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_input->setFocus();
    QTimer::singleShot(50, m_input, [input = QPointer<QLineEdit>(m_input)] {
        if (input)
            input->setFocus();
    });
}

void SearchPanelView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    painter.fillPath(card, QColor::fromRgbF(0.12f, 0.12f, 0.13f));
    painter.setPen(QPen(QColor(255, 255, 255, 26), 1));
    painter.drawPath(card);
}

bool SearchPanelView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_title)
        return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonPress) {
        m_dragStart = static_cast<QMouseEvent *>(event)->globalPosition();
        m_dragStartOffset = m_model->offset();
        m_dragging = false;
        return true;
    }
    if (event->type() == QEvent::MouseMove) {
        const QPointF delta = static_cast<QMouseEvent *>(event)->globalPosition() - m_dragStart;
        // Drags shorter than 10 points do not move the panel.
        if (!m_dragging && std::hypot(delta.x(), delta.y()) < 10)
            return true;
        m_dragging = true;
        m_model->setOffset(m_dragStartOffset + QSizeF(delta.x(), delta.y()));
        emit offsetChanged(m_model->offset());
        return true;
    }
    if (event->type() == QEvent::MouseButtonRelease) {
        if (m_dragging)
            m_model->finishDrag();
        m_dragging = false;
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SearchPanelView::refresh()
{
    const SearchPanelModel::Inputs &in = m_model->inputs();
    const bool askAI = in.mode == SearchMode::askAI;
    const bool busy = in.isSearching || in.isAskAIGenerating;
    m_icon->setText(busy ? QStringLiteral("…") : askAI ? QStringLiteral("✦") : QStringLiteral("⌕"));
    m_input->setPlaceholderText(m_model->placeholder());
    m_clear->setVisible(!m_model->searchText().isEmpty());
    const QString on =
        QStringLiteral("QPushButton { color: white; background: rgba(255,255,255,36); border-radius: "
                       "8px; padding: 2px 10px; font-size: 11px; border: none; }");
    const QString off =
        QStringLiteral("QPushButton { color: rgba(255,255,255,115); background: transparent; "
                       "border-radius: 8px; padding: 2px 10px; font-size: 11px; border: none; }");
    m_searchMode->setStyleSheet(askAI ? off : on);
    m_askMode->setStyleSheet(askAI ? on : off);
    m_askMode->setEnabled(in.hasLoadedChatModel);
    m_askMode->setToolTip(
        in.hasLoadedChatModel ? QString() : QStringLiteral("Load a chat model in Settings → Models first"));
    refreshContent();
}

void SearchPanelView::refreshContent()
{
    const bool shows = m_model->showsContent();
    m_divider->setVisible(shows);
    const SearchPanelModel::Inputs &in = m_model->inputs();
    // The Ask AI answer updates in place while it streams.
    if (shows && in.mode == SearchMode::askAI &&
        m_model->askAIBlock() == SearchPanelModel::AskAIBlock::answer && m_answer) {
        m_answer->setAnswer(in.askAIAnswer, in.isAskAIGenerating, in.askAICitations);
        return;
    }
    QString key;
    if (shows && in.mode == SearchMode::search) {
        QStringList ids;
        for (const SearchResult &result : in.results)
            ids << QString::number(result.id);
        key =
            QStringLiteral("search/%1/%2/").arg(int(m_model->listState())).arg(int(m_model->sourceFilter())) +
            m_model->searchText() + u'/' + ids.join(u',');
    } else if (shows) {
        key = QStringLiteral("ask/%1/").arg(int(m_model->askAIBlock())) + in.askAIErrorMessage;
    }
    if (key == m_builtKey && (m_content || !shows))
        return;
    m_builtKey = key;
    if (m_content) {
        m_layout->removeWidget(m_content);
        m_content->deleteLater();
        m_content = nullptr;
    }
    if (!shows) {
        adjustSize();
        return;
    }
    m_content = in.mode == SearchMode::search ? makeSearchContent() : makeAskAIContent();
    m_layout->addWidget(m_content);
    adjustSize();
}

QWidget *SearchPanelView::makeSearchContent()
{
    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *chips = new QHBoxLayout;
    chips->setContentsMargins(18, 10, 18, 4);
    chips->setSpacing(6);
    for (auto filter : {SearchPanelModel::SourceFilter::all, SearchPanelModel::SourceFilter::video,
                        SearchPanelModel::SourceFilter::audio}) {
        auto *chip = flatButton(SearchPanelModel::filterText(filter),
                                QStringLiteral("chip") + SearchPanelModel::filterText(filter), content);
        chip->setStyleSheet(chipStyle(m_model->sourceFilter() == filter));
        connect(chip, &QPushButton::clicked, m_model, [this, filter] { m_model->setSourceFilter(filter); });
        chips->addWidget(chip);
    }
    chips->addStretch();
    layout->addLayout(chips);

    switch (m_model->listState()) {
    case SearchPanelModel::ListState::nothing:
        break;
    case SearchPanelModel::ListState::searching:
        layout->addWidget(centredLine(QStringLiteral("Searching…"), content));
        break;
    case SearchPanelModel::ListState::noResults:
        layout->addWidget(centredLine(m_model->noResultsText(), content));
        break;
    case SearchPanelModel::ListState::list: {
        const QList<SearchResult> hits = m_model->filteredResults();
        auto *scroll = new QScrollArea(content);
        scroll->setObjectName(QStringLiteral("searchResults"));
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setStyleSheet(QStringLiteral("background: transparent;"));
        scroll->setFixedHeight(int(SearchPanelModel::listHeight(hits.size())));
        auto *rows = new QWidget(scroll);
        auto *rowLayout = new QVBoxLayout(rows);
        rowLayout->setContentsMargins(0, 6, 0, 6);
        rowLayout->setSpacing(2);
        for (const SearchResult &hit : hits) {
            auto *row = new SearchResultRowView(hit, m_model->searchText(), m_loadThumbnail, rows);
            connect(row, &SearchResultRowView::clicked, this, &SearchPanelView::resultClicked);
            rowLayout->addWidget(row);
        }
        rowLayout->addStretch();
        scroll->setWidget(rows);
        layout->addWidget(scroll);
        break;
    }
    }
    return content;
}

QWidget *SearchPanelView::makeAskAIContent()
{
    const SearchPanelModel::Inputs &in = m_model->inputs();
    auto *content = new QWidget(this);
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    switch (m_model->askAIBlock()) {
    case SearchPanelModel::AskAIBlock::nothing:
        break;
    case SearchPanelModel::AskAIBlock::modelPrompt: {
        layout->setContentsMargins(0, 24, 0, 24);
        layout->setSpacing(10);
        auto *text = plainLabel(QStringLiteral("Load a chat model in Settings → Models first"),
                                QStringLiteral("color: rgba(255,255,255,140); font-size: 13px;"), content);
        text->setAlignment(Qt::AlignCenter);
        auto *open = new QPushButton(QStringLiteral("Open Settings"), content);
        open->setObjectName(QStringLiteral("openModelSettings"));
        connect(open, &QPushButton::clicked, this, &SearchPanelView::openSettingsRequested);
        layout->addWidget(text);
        layout->addWidget(open, 0, Qt::AlignHCenter);
        break;
    }
    case SearchPanelModel::AskAIBlock::error: {
        auto *error = plainLabel(QStringLiteral("⚠ ") + in.askAIErrorMessage,
                                 QStringLiteral("color: rgba(255,255,255,153); font-size: 13px;"), content);
        error->setObjectName(QStringLiteral("askAIError"));
        error->setWordWrap(true);
        error->setAlignment(Qt::AlignCenter);
        error->setContentsMargins(18, 20, 18, 20);
        layout->addWidget(error);
        break;
    }
    case SearchPanelModel::AskAIBlock::answer: {
        auto *answer = new AskAIAnswerView(m_loadThumbnail, content);
        answer->setMaximumHeight(430);
        answer->setMinimumHeight(160);
        connect(answer, &AskAIAnswerView::resultClicked, this, &SearchPanelView::resultClicked);
        answer->setAnswer(in.askAIAnswer, in.isAskAIGenerating, in.askAICitations);
        m_answer = answer;
        layout->addWidget(answer);
        break;
    }
    }
    return content;
}

} // namespace quelton
