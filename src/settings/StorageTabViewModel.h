#pragma once

#include "store/RecordingDaySummary.h"
#include "store/StorageInfo.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace quelton {

class RecordingManager;
class SettingsViewModel;

// State and rules of the storage tab: usage figures (held by the settings
// root, so they survive a tab switch), clearing all history, and the days
// with recordings, 20 to a page, each deletable after a confirmation.
//
// A new instance is made each time the tab is selected; tasks it started run
// to their end even when it is gone (they check that it still exists).
//
// Threads: the GUI thread.
class StorageTabViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isClearing READ isClearing NOTIFY isClearingChanged)
    Q_PROPERTY(int dayPage READ dayPage NOTIFY dayListChanged)
    Q_PROPERTY(int totalDayCount READ totalDayCount NOTIFY dayListChanged)
    Q_PROPERTY(bool isLoadingDays READ isLoadingDays NOTIFY dayListChanged)
    Q_PROPERTY(
        QString dayDeleteResultMessage READ dayDeleteResultMessage NOTIFY dayDeleteResultMessageChanged)
public:
    static constexpr int dayPageSize = 20;

    StorageTabViewModel(RecordingManager *recordingEngine, SettingsViewModel *root,
                        QObject *parent = nullptr);

    // Usage figures; absent until the root has loaded them.
    const std::optional<StorageInfo> &storageInfo() const;
    QString usageText() const;       // "<used> / <cap>"
    QString usedPercentText() const; // "12.3% used"
    // The bar's fill as a share of the track, clamped to 0…1.
    double usageBarFraction() const;
    static double usageBarFraction(double usedPercentage);
    // Green below 70 %, yellow below 90 %, red otherwise.
    static QColor usageColor(double usedPercentage);
    // "Refresh Storage Info": starts the root's reload and returns at once.
    void refreshStorageInfo();
    // The configured cap, as the "Storage Cap" row shows it.
    QString storageCapText() const;

    // Clear all history.
    bool isClearing() const { return m_isClearing; }
    QString clearConfirmationMessage() const;
    // "Delete Everything" in the confirmation.
    void clearAllHistory();
    // Null while there is nothing to show; the last failure to clear.
    QString clearErrorMessage() const { return m_clearErrorMessage; }

    // Days.
    int dayPage() const { return m_dayPage; }
    int totalDayCount() const { return m_totalDayCount; }
    bool isLoadingDays() const { return m_isLoadingDays; }
    const QList<RecordingDaySummary> &dayCounts() const { return m_dayCounts; }
    int dayPageCount() const { return dayPageCount(m_totalDayCount); }
    static int dayPageCount(int totalDayCount);
    QString pageText() const; // "Page 2 of 3"
    bool canGoToPreviousPage() const { return m_dayPage > 0 && !m_isLoadingDays; }
    bool canGoToNextPage() const { return m_dayPage + 1 < dayPageCount() && !m_isLoadingDays; }
    std::optional<QDateTime> deletingDay() const { return m_deletingDay; }
    bool isDeletingDay() const { return m_deletingDay.has_value(); }
    QString dayDeleteResultMessage() const { return m_dayDeleteResultMessage; }

    static QString dayDeleteButtonText(const RecordingDaySummary &day); // "Delete 5 Recordings"
    static QString dayDeleteMessage(const RecordingDaySummary &day);    // "This will permanently…"

    // The tab came on screen: loads the current page of days.
    void tabShown();
    QCoro::Task<void> loadDayCounts();
    // -1 from "Previous", +1 from "Next"; outside the pages nothing happens.
    void changeDayPage(int step);
    // Deletes the recordings that start on the day (its local midnight up to
    // the next one), then reloads the figures and the list.
    void deleteDay(const RecordingDaySummary &day);

signals:
    void storageInfoChanged();
    void isClearingChanged();
    void clearErrorMessageChanged();
    void dayListChanged();
    void deletingDayChanged();
    void dayDeleteResultMessageChanged();

private:
    QCoro::Task<void> runClearAllHistory();
    QCoro::Task<void> runDeleteDay(QDateTime start, QDateTime end, QDateTime day);
    void setIsClearing(bool clearing);
    void setDeletingDay(std::optional<QDateTime> day);

    RecordingManager *m_recordingEngine;
    SettingsViewModel *m_root;
    bool m_isClearing = false;
    QString m_clearErrorMessage;
    int m_dayPage = 0;
    int m_totalDayCount = 0;
    QList<RecordingDaySummary> m_dayCounts;
    bool m_isLoadingDays = false;
    std::optional<QDateTime> m_deletingDay;
    QString m_dayDeleteResultMessage;
};

} // namespace quelton
