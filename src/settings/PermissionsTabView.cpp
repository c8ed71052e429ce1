#include "settings/PermissionsTabView.h"

#include "settings/PermissionsTabViewModel.h"
#include "settings/SettingsSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quelton {

namespace {

using Row = PermissionsTabViewModel::Row;
constexpr Row Rows[] = {Row::Screen, Row::Microphone, Row::Accessibility};

QString rowKey(Row row)
{
    switch (row) {
    case Row::Screen:
        return QStringLiteral("screen");
    case Row::Microphone:
        return QStringLiteral("microphone");
    case Row::Accessibility:
        return QStringLiteral("accessibility");
    }
    return {};
}

} // namespace

PermissionsTabView::PermissionsTabView(PermissionsTabViewModel *model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    for (Row row : Rows) {
        auto *section = new SettingsSection(PermissionsTabViewModel::header(row), this);
        section->setObjectName(rowKey(row) + QStringLiteral("Section"));
        m_sections.append(section);
        layout->addWidget(section);
    }
    layout->addStretch();
    connect(m_model, &PermissionsTabViewModel::changed, this, &PermissionsTabView::refresh);
    connect(m_model, &PermissionsTabViewModel::screenPromptRequested, this, [this] {
        showPrompt(PermissionsTabViewModel::screenPromptTitle(),
                   PermissionsTabViewModel::screenPromptMessage(),
                   [model = QPointer<PermissionsTabViewModel>(m_model)] {
                       if (model)
                           model->continueScreenPrompt();
                   });
    });
    connect(m_model, &PermissionsTabViewModel::microphonePromptRequested, this, [this] {
        showPrompt(PermissionsTabViewModel::microphonePromptTitle(),
                   PermissionsTabViewModel::microphonePromptMessage(),
                   [model = QPointer<PermissionsTabViewModel>(m_model)] {
                       if (model)
                           model->continueMicrophonePrompt();
                   });
    });
    refresh();
}

void PermissionsTabView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_model->tabShown();
    }
}

void PermissionsTabView::refresh()
{
    for (int i = 0; i < m_sections.size(); ++i) {
        const Row row = Rows[i];
        SettingsSection *section = m_sections[i];
        section->clearRows();
        auto *line = new QHBoxLayout;
        const bool granted = m_model->isGranted(row);
        QLabel *icon = makePlainLabel(granted ? QStringLiteral("✔") : QStringLiteral("✖"), section);
        icon->setStyleSheet(granted ? QStringLiteral("color: #34c759; font-size: 18px;")
                                    : QStringLiteral("color: #ff3b30; font-size: 18px;"));
        auto *texts = new QVBoxLayout;
        QLabel *title = makePlainLabel(PermissionsTabViewModel::title(row), section);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        QLabel *status = makeSecondaryLabel(m_model->statusText(row), section, true);
        status->setObjectName(rowKey(row) + QStringLiteral("Status"));
        texts->addWidget(title);
        texts->addWidget(status);
        line->addWidget(icon);
        line->addLayout(texts, 1);
        for (const PermissionsTabViewModel::Button &button : m_model->buttons(row)) {
            auto *push = new QPushButton(button.label, section);
            push->setObjectName(rowKey(row) + button.label + QStringLiteral("Button"));
            connect(push, &QPushButton::clicked, m_model,
                    [this, action = button.action] { m_model->trigger(action); });
            line->addWidget(push);
        }
        section->addRowLayout(line);
        section->setFooter(m_model->footer(row), m_model->isFooterWarning(row));
    }
}

void PermissionsTabView::showPrompt(const QString &title, const QString &message,
                                    std::function<void()> onContinue)
{
    askToConfirm(this, title, message, QStringLiteral("Continue"), std::move(onContinue), false);
}

} // namespace quelton
