#include "settings/AskAITestView.h"

#include "settings/AskAITestViewModel.h"
#include "settings/SettingsSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quelton {

namespace {

using Entry = AskAITestViewModel::Entry;

QLabel *selectable(const QString &text, QWidget *parent)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QWidget *box(const QString &background, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QStringLiteral("askAIStep"));
    frame->setStyleSheet(
        QStringLiteral("#askAIStep { background: %1; border-radius: 6px; }").arg(background));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(3);
    return frame;
}

QWidget *stepWidget(const Entry &entry, QWidget *parent)
{
    switch (entry.kind) {
    case Entry::Kind::AnswerText:
        return selectable(entry.text, parent);
    case Entry::Kind::ToolCall: {
        QWidget *frame = box(QStringLiteral("rgba(255,149,0,20)"), parent);
        QLabel *call = makePlainLabel(QStringLiteral("🔧 ") + AskAITestViewModel::toolCallLine(entry), frame);
        QFont mono = call->font();
        mono.setFamily(QStringLiteral("monospace"));
        call->setFont(mono);
        frame->layout()->addWidget(call);
        QLabel *result = selectable(entry.result, frame);
        result->setForegroundRole(QPalette::PlaceholderText);
        frame->layout()->addWidget(result);
        return frame;
    }
    case Entry::Kind::FinalAnswer: {
        QWidget *frame = box(QStringLiteral("rgba(52,199,89,20)"), parent);
        static_cast<QVBoxLayout *>(frame->layout())->setSpacing(4);
        auto *head = new QHBoxLayout;
        QLabel *title = makePlainLabel(QStringLiteral("✔ Final answer"), frame);
        title->setStyleSheet(QStringLiteral("color: #34c759; font-weight: bold;"));
        head->addWidget(title);
        const QString cites = AskAITestViewModel::citesText(entry.citedNumbers);
        if (!cites.isEmpty())
            head->addWidget(makeSecondaryLabel(cites, frame, true));
        head->addStretch();
        static_cast<QVBoxLayout *>(frame->layout())->addLayout(head);
        frame->layout()->addWidget(selectable(entry.text, frame));
        return frame;
    }
    }
    return nullptr;
}

} // namespace

AskAITestView::AskAITestView(AskAITestViewModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_section = new SettingsSection(QStringLiteral("Ask AI — Real Data Test"), this);
    m_section->setFooter(QStringLiteral("Runs the real Ask AI pipeline (EmbeddingService retrieval + prompt "
                                        "+ generation) against your actual "
                                        "recorded history — same as the search panel's Ask AI mode, minus "
                                        "thumbnails. Useful for iterating on the "
                                        "prompt."));
    layout->addWidget(m_section);

    m_hint = makeSecondaryLabel(QStringLiteral("Select a chat model above first."), m_section, true);
    m_section->addRow(m_hint);
    auto *row = new QHBoxLayout;
    m_query = new QLineEdit(m_section);
    m_query->setObjectName(QStringLiteral("askAIQuery"));
    m_query->setPlaceholderText(QStringLiteral("Ask a question about your recorded history…"));
    m_ask = new QPushButton(QStringLiteral("Ask"), m_section);
    m_ask->setObjectName(QStringLiteral("askAIButton"));
    m_ask->setDefault(true);
    row->addWidget(m_query, 1);
    row->addWidget(m_ask);
    m_section->addRowLayout(row);
    m_error = makePlainLabel(QString(), m_section);
    m_error->setObjectName(QStringLiteral("askAIError"));
    m_error->setStyleSheet(QStringLiteral("color: #ff3b30;"));
    m_section->addRow(m_error);
    m_thinking = makeSecondaryLabel(QStringLiteral("Thinking…"), m_section, true);
    m_section->addRow(m_thinking);
    m_transcript = new QWidget(m_section);
    m_transcriptLayout = new QVBoxLayout(m_transcript);
    m_transcriptLayout->setContentsMargins(0, 4, 0, 0);
    m_transcriptLayout->setSpacing(8);
    m_section->addRow(m_transcript);

    connect(m_query, &QLineEdit::textEdited, m_model, &AskAITestViewModel::setQuery);
    connect(m_query, &QLineEdit::returnPressed, m_model, &AskAITestViewModel::runAskAI);
    connect(m_ask, &QPushButton::clicked, m_model, &AskAITestViewModel::runAskAI);
    connect(m_model, &AskAITestViewModel::changed, this, &AskAITestView::refresh);
    refresh();
}

void AskAITestView::refresh()
{
    m_hint->setVisible(!m_model->hasChatModel());
    m_query->setEnabled(m_model->canEditQuery());
    m_ask->setEnabled(m_model->canAsk());
    m_error->setText(m_model->errorMessage());
    m_error->setVisible(!m_model->errorMessage().isEmpty());
    m_thinking->setVisible(m_model->showsThinking());
    for (QWidget *old : m_transcript->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        m_transcriptLayout->removeWidget(old);
        old->deleteLater();
    }
    for (const Entry &entry : m_model->transcript())
        m_transcriptLayout->addWidget(stepWidget(entry, m_transcript));
    m_transcript->setVisible(!m_model->transcript().isEmpty());
}

} // namespace quelton
