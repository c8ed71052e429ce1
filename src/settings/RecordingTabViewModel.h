#pragma once

#include "store/DisplayInfo.h"
#include "store/RecordingSettings.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>

namespace quelton {

class PermissionsManager;
class RecordingManager;

// State and rules of the recording tab's "Status" and "Recording Settings"
// sections and of the diagnostic logging switch: whether screen recording
// runs and on which display (following the engine as it changes), the
// capture-display picker, the capture parameters in force.
//
// The picker is the only place that changes the target display; a choice is
// written into the engine's settings, stored, and the chosen screen framed
// for a moment. It takes effect at the next start of screen recording.
//
// Threads: the GUI thread. The display list is read off it.
class RecordingTabViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY statusChanged)
    Q_PROPERTY(QString displayInfo READ displayInfo NOTIFY statusChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY statusChanged)
    Q_PROPERTY(QString selectedDisplayTag READ selectedDisplayTag NOTIFY settingsChanged)
    Q_PROPERTY(QString displayListError READ displayListError NOTIFY displaysChanged)
    Q_PROPERTY(bool diagnosticsLogging READ diagnosticsLogging WRITE setDiagnosticsLogging NOTIFY
                   diagnosticsLoggingChanged)
public:
    // One entry of the display picker; the tag is the selection it stands for
    // (empty for "automatic").
    struct PickerEntry
    {
        QString label;
        QString tag;
        bool isSeparator = false;
        bool operator==(const PickerEntry &) const = default;
    };
    // Frames one display for a moment (the shell's screen highlighter).
    using Highlighter = std::function<void(const QString &displayID)>;

    RecordingTabViewModel(RecordingManager *recordingEngine, PermissionsManager *permissionsManager,
                          Highlighter highlight, QObject *parent = nullptr);

    bool isRecording() const { return m_isRecording; }
    QString displayInfo() const { return m_displayInfo; }
    // The engine's last error, shown under the status until recording starts
    // again; empty when there is none.
    QString errorText() const;
    QString statusTitle() const;    // "Recording Active" / "Recording Stopped"
    QString settingsFooter() const; // depends on isRecording
    bool isPickerEnabled() const { return !m_isRecording; }

    const QList<DisplayInfo> &availableDisplays() const { return m_availableDisplays; }
    QList<PickerEntry> pickerEntries() const;
    static QList<PickerEntry> pickerEntries(const QList<DisplayInfo> &displays);
    QString selectedDisplayTag() const;
    // Empty while the list was read (or not asked for); else why it could not.
    QString displayListError() const { return m_displayListError; }

    // The capture parameters in force.
    QString frameRateText() const;
    QString resolutionText() const;
    QString codecText() const;
    QString chunkDurationText() const;

    // The "Status" section came on screen.
    void statusShown();
    void refreshFromEngine();
    // Reads the display list (when screen capture is possible) off the GUI
    // thread and returns at once.
    void loadAvailableDisplays();
    QCoro::Task<void> loadAvailableDisplaysTask();
    // The picker's choice; the empty text means automatic.
    void selectCaptureDisplay(const QString &id);

    bool diagnosticsLogging() const;
    void setDiagnosticsLogging(bool enabled);

signals:
    void statusChanged();
    void settingsChanged();
    void displaysChanged();
    void diagnosticsLoggingChanged();

private:
    RecordingManager *m_recordingEngine;
    PermissionsManager *m_permissionsManager;
    Highlighter m_highlight;
    bool m_isRecording = false;
    QString m_displayInfo;
    QList<DisplayInfo> m_availableDisplays;
    QString m_displayListError;
};

} // namespace quelton
