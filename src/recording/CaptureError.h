#pragma once

#include <QString>

#include <stdexcept>

namespace quelton {

// A failure of a screen or system-audio capture: thrown by the services'
// start and stop operations and handed to their delegates when a running
// capture stops by itself.
class CaptureError : public std::runtime_error
{
public:
    enum class Kind
    {
        unknown = 0,
        displayUnavailable,     // the X display cannot be opened or lacks what capture needs
        displayNotFound,        // the requested display is not connected
        displayLost,            // the display or the X connection went away while capturing
        waylandSession,         // screen capture is not possible in this session type
        audioServerUnavailable, // PulseAudio does not answer
        audioStreamFailed,      // a capture stream could not be made or failed
    };

    CaptureError(Kind kind, const QString &description)
        : std::runtime_error(description.toStdString()), m_kind(kind), m_description(description)
    {}

    Kind kind() const { return m_kind; }
    // The readable text, as callers log and show it.
    QString localizedDescription() const { return m_description; }

private:
    Kind m_kind;
    QString m_description;
};

} // namespace quelton
