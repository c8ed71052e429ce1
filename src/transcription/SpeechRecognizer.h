#pragma once

#include "core/CancelToken.h"

#include <QList>
#include <QString>

#include <optional>

namespace quelton {

// One recognised token: its text (a token that starts a word begins with a
// blank), its times in seconds from the start of the file and the
// recogniser's confidence (0..1).
struct RecognizedToken
{
    QString text;
    double start = 0;
    double end = 0;
    float confidence = 1;
};

// What a recogniser returns for one file: the whole text and, when the
// recogniser gives them, the token timings.
struct RecognitionResult
{
    QString text;
    std::optional<QList<RecognizedToken>> tokens;
};

// A loaded speech recogniser. The loaded model is shared across chunks; every
// `transcribe` starts from a fresh decoder state, so one chunk never leaks
// into the next.
//
// Threads: `transcribe` runs on a worker thread and may block for a long
// time; calls are serialised by the implementation. `name` and `label` may be
// called from any thread.
class SpeechRecognizer
{
public:
    virtual ~SpeechRecognizer() = default;

    // Short engine name for log lines ("PocketSphinx", "Parakeet").
    virtual QString name() const = 0;
    // The language(s) it recognises, for log lines and the README.
    virtual QString languages() const = 0;

    // Recognises the speech of an audio file (any format the media layer
    // reads). Throws MediaError when the file cannot be read and
    // std::runtime_error when recognition fails; stops early (throwing
    // OperationCancelled) when `cancel` is set.
    virtual RecognitionResult transcribe(const QString &audioPath, const CancelToken &cancel) = 0;
};

// Thrown by long work that noticed its CancelToken.
class OperationCancelled : public std::runtime_error
{
public:
    OperationCancelled() : std::runtime_error("cancelled") {}
};

} // namespace quelton
