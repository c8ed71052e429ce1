#include "settings/StorageTabView.h"

#include "settings/SettingsSection.h"
#include "settings/SettingsTexts.h"
#include "settings/StorageTabViewModel.h"
#include "settings/UsageBar.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace quelton {

StorageTabView::StorageTabView(StorageTabViewModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);

    m_usage = new SettingsSection(QStringLiteral("Usage"), this);
    layout->addWidget(m_usage);

    auto *settings = new SettingsSection(QStringLiteral("Settings"), this);
    auto *form = new QFormLayout;
    QLabel *cap = makeSecondaryLabel(m_model->storageCapText(), settings);
    cap->setObjectName(QStringLiteral("storageCapValue"));
    form->addRow(makePlainLabel(QStringLiteral("Storage Cap"), settings), cap);
    form->addRow(makePlainLabel(QStringLiteral("Retention Policy"), settings),
                 makeSecondaryLabel(QStringLiteral("Auto-delete oldest when cap reached"), settings));
    settings->addRowLayout(form);
    settings->setFooter(
        QStringLiteral("When storage cap is reached, the oldest recordings will be automatically deleted."));
    layout->addWidget(settings);

    auto *actions = new SettingsSection(QString(), this);
    auto *refresh = new QPushButton(QStringLiteral("Refresh Storage Info"), actions);
    refresh->setObjectName(QStringLiteral("refreshStorageButton"));
    m_clearButton = new QPushButton(actions);
    m_clearButton->setObjectName(QStringLiteral("deleteAllHistoryButton"));
    m_clearButton->setStyleSheet(QStringLiteral("color: #ff3b30;"));
    m_clearError = makePlainLabel(QString(), actions);
    m_clearError->setObjectName(QStringLiteral("clearHistoryError"));
    m_clearError->setStyleSheet(QStringLiteral("color: #ff3b30;"));
    actions->addRow(refresh);
    actions->addRow(m_clearButton);
    actions->addRow(m_clearError);
    actions->setFooter(
        QStringLiteral("This will permanently delete all video recordings and database entries. "
                       "This action cannot be undone."));
    layout->addWidget(actions);

    m_days = new SettingsSection(QStringLiteral("Delete by Day"), this);
    m_days->setFooter(QStringLiteral("Deletes every recording on that day, based on your computer's local "
                                     "timezone. This action cannot be undone."));
    layout->addWidget(m_days);
    layout->addStretch();

    connect(refresh, &QPushButton::clicked, this, [this] { m_model->refreshStorageInfo(); });
    connect(m_clearButton, &QPushButton::clicked, this, &StorageTabView::confirmClearAll);
    connect(m_model, &StorageTabViewModel::storageInfoChanged, this, &StorageTabView::refreshUsage);
    connect(m_model, &StorageTabViewModel::isClearingChanged, this, &StorageTabView::refreshClearButton);
    connect(m_model, &StorageTabViewModel::clearErrorMessageChanged, this,
            &StorageTabView::refreshClearButton);
    connect(m_model, &StorageTabViewModel::dayListChanged, this, &StorageTabView::refreshDays);
    connect(m_model, &StorageTabViewModel::deletingDayChanged, this, &StorageTabView::refreshDays);
    connect(m_model, &StorageTabViewModel::dayDeleteResultMessageChanged, this, &StorageTabView::refreshDays);
    refreshUsage();
    refreshClearButton();
    refreshDays();
}

void StorageTabView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_model->tabShown();
    }
}

void StorageTabView::refreshUsage()
{
    m_usage->clearRows();
    const auto &info = m_model->storageInfo();
    if (!info) {
        QLabel *loading = makeSecondaryLabel(QStringLiteral("Loading storage info..."), m_usage);
        loading->setObjectName(QStringLiteral("storageLoading"));
        m_usage->addRow(loading);
        return;
    }
    auto *titleRow = new QHBoxLayout;
    QLabel *title = makePlainLabel(QStringLiteral("Storage Usage"), m_usage);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    QLabel *usage = makeSecondaryLabel(m_model->usageText(), m_usage);
    usage->setObjectName(QStringLiteral("storageUsageText"));
    usage->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    titleRow->addWidget(title);
    titleRow->addWidget(usage, 1);
    m_usage->addRowLayout(titleRow);
    auto *bar = new UsageBar(m_usage);
    bar->setObjectName(QStringLiteral("storageUsageBar"));
    bar->setUsage(m_model->usageBarFraction(), StorageTabViewModel::usageColor(info->usedPercentage));
    m_usage->addRow(bar);
    QLabel *percent = makeSecondaryLabel(m_model->usedPercentText(), m_usage, true);
    percent->setObjectName(QStringLiteral("storageUsedPercent"));
    m_usage->addRow(percent);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(32);
    grid->setVerticalSpacing(12);
    auto addLine = [&](const QString &label, const QString &value, const QString &objectName) {
        const int row = grid->rowCount();
        grid->addWidget(makeSecondaryLabel(label, m_usage), row, 0);
        QLabel *valueLabel = makePlainLabel(value, m_usage);
        valueLabel->setObjectName(objectName);
        grid->addWidget(valueLabel, row, 1);
    };
    addLine(QStringLiteral("Total Recordings:"), QString::number(info->recordingCount),
            QStringLiteral("totalRecordingsValue"));
    addLine(QStringLiteral("Available Space:"), info->formattedAvailable,
            QStringLiteral("availableSpaceValue"));
    if (info->oldestRecording)
        addLine(QStringLiteral("Oldest Recording:"), settingstexts::shortDateTimeText(*info->oldestRecording),
                QStringLiteral("oldestRecordingValue"));
    if (info->newestRecording)
        addLine(QStringLiteral("Newest Recording:"), settingstexts::shortDateTimeText(*info->newestRecording),
                QStringLiteral("newestRecordingValue"));
    grid->setColumnStretch(1, 1);
    m_usage->addRowLayout(grid);
}

void StorageTabView::refreshClearButton()
{
    m_clearButton->setText(m_model->isClearing() ? QStringLiteral("Clearing...")
                                                 : QStringLiteral("Delete All History"));
    m_clearButton->setEnabled(!m_model->isClearing());
    m_clearError->setText(m_model->clearErrorMessage());
    m_clearError->setVisible(!m_model->clearErrorMessage().isEmpty());
}

void StorageTabView::confirmClearAll()
{
    askToConfirm(this, QStringLiteral("Delete All History?"), m_model->clearConfirmationMessage(),
                 QStringLiteral("Delete Everything"), [model = QPointer<StorageTabViewModel>(m_model)] {
                     if (model)
                         model->clearAllHistory();
                 });
}

void StorageTabView::confirmDeleteDay(const RecordingDaySummary &day)
{
    askToConfirm(this, QStringLiteral("Delete Recordings for This Day?"),
                 StorageTabViewModel::dayDeleteMessage(day), StorageTabViewModel::dayDeleteButtonText(day),
                 [model = QPointer<StorageTabViewModel>(m_model), day] {
                     if (model)
                         model->deleteDay(day);
                 });
}

void StorageTabView::refreshDays()
{
    m_days->clearRows();
    const QList<RecordingDaySummary> &days = m_model->dayCounts();
    if (days.isEmpty()) {
        const QString text = m_model->isLoadingDays() ? QStringLiteral("Loading days...")
                                                      : QStringLiteral("No recordings yet.");
        QLabel *label = makeSecondaryLabel(text, m_days);
        label->setObjectName(QStringLiteral("dayListPlaceholder"));
        m_days->addRow(label);
    } else {
        for (const RecordingDaySummary &day : days) {
            auto *row = new QHBoxLayout;
            auto *texts = new QVBoxLayout;
            texts->addWidget(makePlainLabel(settingstexts::dayText(day.day), m_days));
            texts->addWidget(makeSecondaryLabel(settingstexts::recordingCount(day.count), m_days, true));
            row->addLayout(texts, 1);
            const bool deletingThis = m_model->deletingDay() == day.day;
            auto *remove =
                new QPushButton(deletingThis ? QStringLiteral("…") : QStringLiteral("Delete"), m_days);
            remove->setObjectName(QStringLiteral("deleteDayButton"));
            remove->setStyleSheet(QStringLiteral("color: #ff3b30;"));
            remove->setEnabled(!m_model->isDeletingDay());
            connect(remove, &QPushButton::clicked, this, [this, day] { confirmDeleteDay(day); });
            row->addWidget(remove);
            m_days->addRowLayout(row);
        }
        auto *pages = new QHBoxLayout;
        auto *previous = new QPushButton(QStringLiteral("Previous"), m_days);
        previous->setObjectName(QStringLiteral("previousDayPage"));
        previous->setEnabled(m_model->canGoToPreviousPage());
        auto *next = new QPushButton(QStringLiteral("Next"), m_days);
        next->setObjectName(QStringLiteral("nextDayPage"));
        next->setEnabled(m_model->canGoToNextPage());
        QLabel *page = makeSecondaryLabel(m_model->pageText(), m_days, true);
        page->setObjectName(QStringLiteral("dayPageText"));
        page->setAlignment(Qt::AlignCenter);
        connect(previous, &QPushButton::clicked, m_model, [this] { m_model->changeDayPage(-1); });
        connect(next, &QPushButton::clicked, m_model, [this] { m_model->changeDayPage(+1); });
        pages->addWidget(previous);
        pages->addWidget(page, 1);
        pages->addWidget(next);
        m_days->addRowLayout(pages);
    }
    if (!m_model->dayDeleteResultMessage().isEmpty()) {
        QLabel *result = makeSecondaryLabel(m_model->dayDeleteResultMessage(), m_days, true);
        result->setObjectName(QStringLiteral("dayDeleteResult"));
        m_days->addRow(result);
    }
}

} // namespace quelton
