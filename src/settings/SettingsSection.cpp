#include "settings/SettingsSection.h"

#include <QLabel>
#include <QLayoutItem>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace quelton {

QLabel *makePlainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QLabel *makeSecondaryLabel(const QString &text, QWidget *parent, bool caption)
{
    QLabel *label = makePlainLabel(text, parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    if (caption) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.85);
        label->setFont(font);
    }
    return label;
}

void askToConfirm(QWidget *parent, const QString &title, const QString &message, const QString &actionText,
                  std::function<void()> accepted, bool destructive)
{
    auto *box = new QMessageBox(destructive ? QMessageBox::Warning : QMessageBox::Information, title, message,
                                QMessageBox::NoButton, parent);
    box->setObjectName(QStringLiteral("confirmation"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *action =
        box->addButton(actionText, destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QObject::connect(box, &QMessageBox::buttonClicked, box, [action, accepted](QAbstractButton *clicked) {
        if (clicked == action)
            accepted();
    });
    box->open();
}

SettingsSection::SettingsSection(const QString &header, QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(4);
    if (!header.isEmpty()) {
        QLabel *title = makeSecondaryLabel(header, this, true);
        QFont font = title->font();
        font.setBold(true);
        title->setFont(font);
        title->setContentsMargins(8, 0, 0, 0);
        layout->addWidget(title);
    }
    m_group = new QFrame(this);
    m_group->setObjectName(QStringLiteral("settingsGroup"));
    m_group->setStyleSheet(QStringLiteral("#settingsGroup { background: palette(base); border: 1px solid "
                                          "palette(mid); border-radius: 8px; }"));
    m_rows = new QVBoxLayout(m_group);
    m_rows->setContentsMargins(12, 8, 12, 8);
    m_rows->setSpacing(8);
    layout->addWidget(m_group);
    m_footer = makeSecondaryLabel(QString(), this, true);
    m_footer->setContentsMargins(8, 0, 8, 0);
    m_footer->hide();
    layout->addWidget(m_footer);
}

void SettingsSection::addRow(QWidget *row)
{
    m_rows->addWidget(row);
}

QWidget *SettingsSection::addRowLayout(QLayout *layout)
{
    // Rows are always widgets, so clearing them is deleting widgets.
    auto *row = new QWidget(m_group);
    layout->setContentsMargins(0, 0, 0, 0);
    row->setLayout(layout);
    m_rows->addWidget(row);
    return row;
}

void SettingsSection::clearRows()
{
    for (QWidget *row : m_group->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        m_rows->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
}

void SettingsSection::setFooter(const QString &text, bool warning)
{
    m_footer->setText(text);
    m_footer->setVisible(!text.isEmpty());
    m_footer->setStyleSheet(warning ? QStringLiteral("color: #ff3b30;") : QString());
}

} // namespace quelton
