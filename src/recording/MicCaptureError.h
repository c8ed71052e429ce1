#pragma once

#include <QString>

#include <stdexcept>

namespace quelton {

// Why the microphone capture could not start.
class MicCaptureError : public std::runtime_error
{
public:
    enum class Kind
    {
        noMicrophoneAvailable = 1,
        cannotAddInput,
        cannotAddOutput,
    };

    explicit MicCaptureError(Kind kind) : std::runtime_error(describe(kind).toStdString()), m_kind(kind) {}

    Kind kind() const { return m_kind; }
    QString localizedDescription() const { return describe(m_kind); }

    static QString describe(Kind kind)
    {
        switch (kind) {
        case Kind::noMicrophoneAvailable:
            return QStringLiteral("No microphone available");
        case Kind::cannotAddInput:
            return QStringLiteral("Cannot add microphone input");
        case Kind::cannotAddOutput:
            return QStringLiteral("Cannot add audio output");
        }
        return {};
    }

private:
    Kind m_kind;
};

} // namespace quelton
