#include "settings/StorageTabViewModel.h"

#include "recording/RecordingManager.h"
#include "settings/SettingsTexts.h"
#include "settings/SettingsViewModel.h"
#include "store/DatabaseManager.h"
#include "store/DebugLog.h"

#include <QCoro/QCoroFuture>
#include <QPointer>

#include <algorithm>
#include <exception>

namespace quelton {

StorageTabViewModel::StorageTabViewModel(RecordingManager *recordingEngine, SettingsViewModel *root,
                                         QObject *parent)
    : QObject(parent), m_recordingEngine(recordingEngine), m_root(root)
{
    connect(root, &SettingsViewModel::storageInfoChanged, this, &StorageTabViewModel::storageInfoChanged);
}

const std::optional<StorageInfo> &StorageTabViewModel::storageInfo() const
{
    return m_root->storageInfo();
}

QString StorageTabViewModel::usageText() const
{
    const auto &info = storageInfo();
    return info ? info->formattedUsed + QStringLiteral(" / ") + info->formattedCap : QString();
}

QString StorageTabViewModel::usedPercentText() const
{
    const auto &info = storageInfo();
    return info ? settingstexts::usedPercentText(info->usedPercentage) : QString();
}

double StorageTabViewModel::usageBarFraction() const
{
    const auto &info = storageInfo();
    return info ? usageBarFraction(info->usedPercentage) : 0.0;
}

double StorageTabViewModel::usageBarFraction(double usedPercentage)
{
    if (!(usedPercentage > 0)) // also NaN
        return 0.0;
    return std::min(usedPercentage / 100.0, 1.0);
}

QColor StorageTabViewModel::usageColor(double usedPercentage)
{
    if (usedPercentage < 70)
        return QColor(0x34, 0xc7, 0x59); // green
    if (usedPercentage < 90)
        return QColor(0xff, 0xcc, 0x00); // yellow
    return QColor(0xff, 0x3b, 0x30);     // red
}

void StorageTabViewModel::refreshStorageInfo()
{
    m_root->startLoadingStorageInfo();
}

QString StorageTabViewModel::storageCapText() const
{
    return settingstexts::storageCapText(m_recordingEngine->settings());
}

QString StorageTabViewModel::clearConfirmationMessage() const
{
    const auto &info = storageInfo();
    const QString amount = info ? info->formattedUsed : QStringLiteral("all");
    return QStringLiteral("Are you sure you want to delete all recordings? This will free up ") + amount +
           QStringLiteral(" space but your entire timeline will be lost.");
}

void StorageTabViewModel::clearAllHistory()
{
    if (m_isClearing)
        return;
    setIsClearing(true);
    runClearAllHistory();
}

QCoro::Task<void> StorageTabViewModel::runClearAllHistory()
{
    QPointer<StorageTabViewModel> self(this);
    QPointer<SettingsViewModel> root(m_root);
    QString failure;
    try {
        co_await m_recordingEngine->clearHistory();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
        printLine(QStringLiteral("Failed to clear history: ") + failure);
    }
    // Also after a failure: part of the history may be gone already.
    if (root)
        root->startLoadingStorageInfo();
    if (!self)
        co_return;
    m_clearErrorMessage =
        failure.isNull() ? QString() : QStringLiteral("Failed to clear history: ") + failure;
    emit clearErrorMessageChanged();
    setIsClearing(false);
}

void StorageTabViewModel::setIsClearing(bool clearing)
{
    m_isClearing = clearing;
    emit isClearingChanged();
}

int StorageTabViewModel::dayPageCount(int totalDayCount)
{
    if (totalDayCount <= 0)
        return 1;
    return (totalDayCount + dayPageSize - 1) / dayPageSize;
}

QString StorageTabViewModel::pageText() const
{
    return QStringLiteral("Page ") + QString::number(m_dayPage + 1) + QStringLiteral(" of ") +
           QString::number(dayPageCount());
}

QString StorageTabViewModel::dayDeleteButtonText(const RecordingDaySummary &day)
{
    return QStringLiteral("Delete ") + QString::number(day.count) + QStringLiteral(" Recording") +
           settingstexts::pluralEnding(day.count);
}

QString StorageTabViewModel::dayDeleteMessage(const RecordingDaySummary &day)
{
    return QStringLiteral("This will permanently delete ") + settingstexts::recordingCount(day.count) +
           QStringLiteral(" from ") + settingstexts::dayText(day.day) +
           QStringLiteral(". This action cannot be undone.");
}

void StorageTabViewModel::tabShown()
{
    loadDayCounts();
}

QCoro::Task<void> StorageTabViewModel::loadDayCounts()
{
    QPointer<StorageTabViewModel> self(this);
    DatabaseManager *database = m_recordingEngine->databaseManager();
    m_isLoadingDays = true;
    emit dayListChanged();
    // Both queries are queued before either is awaited; the database runs
    // them one after the other.
    QFuture<QList<RecordingDaySummary>> page =
        database->fetchRecordingDaySummaries(m_dayPage * dayPageSize, dayPageSize);
    QFuture<int> count = database->countRecordingDays();
    QList<RecordingDaySummary> days;
    try {
        days = co_await page;
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    m_dayCounts = days;
    emit dayListChanged();
    int total = 0;
    try {
        total = co_await count;
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    m_totalDayCount = total;
    m_isLoadingDays = false;
    emit dayListChanged();
}

void StorageTabViewModel::changeDayPage(int step)
{
    const int page = m_dayPage + step;
    if (page < 0 || page >= dayPageCount())
        return;
    m_dayPage = page;
    emit dayListChanged();
    loadDayCounts();
}

void StorageTabViewModel::deleteDay(const RecordingDaySummary &day)
{
    if (m_deletingDay)
        return;
    const QDate date = day.day.toLocalTime().date();
    const QDateTime start = date.startOfDay();
    const QDateTime end = date.addDays(1).startOfDay();
    if (!start.isValid() || !end.isValid())
        return;
    setDeletingDay(day.day);
    runDeleteDay(start, end, day.day);
}

QCoro::Task<void> StorageTabViewModel::runDeleteDay(QDateTime start, QDateTime end, QDateTime day)
{
    QPointer<StorageTabViewModel> self(this);
    int deleted = 0;
    QString failure;
    try {
        deleted = co_await m_recordingEngine->deleteRecordingsStartingIn(start, end);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (!failure.isNull()) {
        m_dayDeleteResultMessage = QStringLiteral("Failed to delete: ") + failure;
        emit dayDeleteResultMessageChanged();
        setDeletingDay(std::nullopt);
        co_return;
    }
    m_dayDeleteResultMessage = QStringLiteral("Deleted ") + settingstexts::recordingCount(deleted) +
                               QStringLiteral(" from ") + settingstexts::dayText(day) + u'.';
    emit dayDeleteResultMessageChanged();
    m_root->startLoadingStorageInfo();
    co_await loadDayCounts();
    if (!self)
        co_return;
    if (m_dayCounts.isEmpty() && m_dayPage >= 1) {
        --m_dayPage;
        emit dayListChanged();
        co_await loadDayCounts();
        if (!self)
            co_return;
    }
    setDeletingDay(std::nullopt);
}

void StorageTabViewModel::setDeletingDay(std::optional<QDateTime> day)
{
    m_deletingDay = day;
    emit deletingDayChanged();
}

} // namespace quelton
