#pragma once

#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;

namespace quelton {

class SettingsSection;
class StorageTabViewModel;
class UsageBar;
struct RecordingDaySummary;

// The "Storage" tab: usage, the storage cap, clearing all history and the
// days with recordings. Draws its view model, confirms destructive actions
// and forwards them.
class StorageTabView : public QWidget
{
    Q_OBJECT
public:
    explicit StorageTabView(StorageTabViewModel *model, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refreshUsage();
    void refreshClearButton();
    void refreshDays();
    void confirmClearAll();
    void confirmDeleteDay(const RecordingDaySummary &day);

    StorageTabViewModel *m_model;
    SettingsSection *m_usage;
    SettingsSection *m_days;
    QPushButton *m_clearButton;
    QLabel *m_clearError;
    bool m_shownOnce = false;
};

} // namespace quelton
