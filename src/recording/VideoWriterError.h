#pragma once

#include <QString>

#include <stdexcept>

namespace quelton {

// Failures of a VideoChunkWriter, each with its readable description.
class VideoWriterError : public std::runtime_error
{
public:
    enum class Kind
    {
        cannotStartWriting, // carries a message
        initializationFailed,
        cannotAddInput,
        notRecording,
        cannotGetFileSize,
    };

    explicit VideoWriterError(Kind kind, const QString &message = {});

    Kind kind() const { return m_kind; }
    QString description() const { return QString::fromStdString(what()); }

    bool operator==(const VideoWriterError &other) const { return m_kind == other.m_kind; }

private:
    static QString describe(Kind kind, const QString &message);
    Kind m_kind;
};

} // namespace quelton
