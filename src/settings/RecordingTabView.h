#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;

namespace quelton {

class RecordingTabViewModel;
class SettingsSection;

// The "Recording" tab: status, capture display and capture parameters,
// search assets and index maintenance, diagnostic logging. Draws its view
// models and forwards input to them.
class RecordingTabView : public QWidget
{
    Q_OBJECT
public:
    explicit RecordingTabView(RecordingTabViewModel *model, QWidget *parent = nullptr);

    // Extra sections (search assets, index maintenance) go between the
    // capture settings and the diagnostic logging switch.
    void insertSection(QWidget *section);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refreshStatus();
    void refreshPicker();

    RecordingTabViewModel *m_model;
    QLabel *m_statusIcon;
    QLabel *m_statusTitle;
    QLabel *m_statusDisplay;
    QLabel *m_statusError;
    SettingsSection *m_settingsSection;
    QComboBox *m_picker;
    QLabel *m_pickerError;
    QLabel *m_frameRate;
    QLabel *m_resolution;
    QLabel *m_codec;
    QLabel *m_chunkDuration;
    QCheckBox *m_diagnostics;
    int m_insertAt = 0;
};

} // namespace quelton
