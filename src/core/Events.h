#pragma once

#include <QString>

// Names of the in-process notifications posted on the EventBus.
namespace quelton::events {

inline const QString RecordingDidStop = QStringLiteral("com.quelt.recordingDidStop");
inline const QString TranscriptionUpdated = QStringLiteral("Quelt.TranscriptionUpdated");
inline const QString WindowFocusChanged = QStringLiteral("Quelt.windowFocusChanged");
inline const QString RequestOpenSearchPanel = QStringLiteral("com.quelt.requestOpenSearchPanel");
inline const QString RequestHighlightMenuBar = QStringLiteral("requestHighlightMenuBar");
inline const QString RequestOpenSettings = QStringLiteral("requestOpenSettings");

} // namespace quelton::events
