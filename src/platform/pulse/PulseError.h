#pragma once

#include <QString>

#include <stdexcept>

namespace quelton::pulse {

// A failure talking to PulseAudio (no server, a refused request, a stream
// that could not be made). The text is readable as it stands.
class PulseError : public std::runtime_error
{
public:
    explicit PulseError(const QString &text) : std::runtime_error(text.toStdString()), m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

} // namespace quelton::pulse
