#pragma once

#include <QString>

#include <stdexcept>

namespace quelton {

// Failures of an AudioChunkWriter. `writeFailed` carries the encoder's or
// the muxer's reason: a chunk whose file could not be completed is reported
// as that failure, never as a good chunk.
class AudioWriterError : public std::runtime_error
{
public:
    enum class Kind
    {
        initializationFailed,
        notRecording,
        noSamples,
        writeFailed,
    };

    explicit AudioWriterError(Kind kind, const QString &reason = {});

    Kind kind() const { return m_kind; }
    QString description() const { return QString::fromStdString(what()); }

    bool operator==(const AudioWriterError &other) const { return m_kind == other.m_kind; }

private:
    static QString describe(Kind kind, const QString &reason);
    Kind m_kind;
};

} // namespace quelton
