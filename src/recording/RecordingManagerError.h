#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

namespace quelton {

// The recording engine's own failures. `captureError` and `unknown` wrap the
// readable description of the failure underneath; `noDisplaysAvailable` has
// none. Thrown by the screen and system-audio starts and kept by
// RecordingManager as its last error. A plain value; any thread.
class RecordingManagerError : public std::exception
{
public:
    enum class Kind
    {
        captureError,
        unknown,
        noDisplaysAvailable,
        // A chunk file could not be written (full disk, I/O error): recording stopped.
        writeFailed,
        // SQLite found the database damaged: recording is off until it is moved aside.
        databaseDamaged,
    };

    static RecordingManagerError captureError(const QString &underlying);
    static RecordingManagerError unknown(const QString &underlying);
    static RecordingManagerError noDisplaysAvailable();
    static RecordingManagerError writeFailed(const QString &reason);
    static RecordingManagerError databaseDamaged(const QString &detail);

    Kind kind() const { return m_kind; }
    // The underlying error's description ("" for noDisplaysAvailable).
    QString underlying() const { return m_underlying; }
    // "Capture error: …", "Unknown error: …" or "No displays available for recording".
    QString description() const;

    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const RecordingManagerError &other) const
    {
        return m_kind == other.m_kind && m_underlying == other.m_underlying;
    }

private:
    RecordingManagerError(Kind kind, QString underlying);

    Kind m_kind;
    QString m_underlying;
    std::string m_what;
};

// The readable description of any failure caught as an exception: the
// description of the engine's and the store's errors, what() of others.
QString describeError(std::exception_ptr error);

// The error the start operations publish: the failure itself when it is a
// RecordingManagerError, otherwise `unknown` wrapping it.
RecordingManagerError asRecordingManagerError(std::exception_ptr error);

} // namespace quelton
