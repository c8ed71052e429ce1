#pragma once

#include "transcription/SpeakerDiarizer.h"

#include <QString>
#include <QStringList>

#include <mutex>

namespace quelton::test {

// Speech made with flite (PocketSphinx understands its "awb" and "rms"
// voices well) into a 16 kHz WAV file, padded with silence at both ends.
QString speakToWav(const QString &text, const QString &voice, const QString &path, double padSeconds = 0.5);
// The same as a chunk file like the engine's: Apple Lossless, 48 kHz, .m4a.
QString speakToChunk(const QString &text, const QString &voice, const QString &path, double padSeconds = 0.5);
// Several WAV files joined end to end into one chunk file.
QString joinToChunk(const QStringList &wavs, const QString &path);

// Word error rate of `hypothesis` against `reference` (lower-case words,
// punctuation ignored): (substitutions + deletions + insertions) / reference words.
double wordErrorRate(const QString &reference, const QString &hypothesis);

// A diarizer that answers with fixed turns and remembers the file it was
// given (and whether that file was a 16 kHz mono WAV at the time).
class ScriptedDiarizer final : public SpeakerDiarizer
{
public:
    explicit ScriptedDiarizer(QList<DiarizedTurn> turns) : m_turns(std::move(turns)) {}
    QString name() const override { return QStringLiteral("Scripted"); }
    QList<DiarizedTurn> process(const QString &wavPath, const DiarizerConfig &config,
                                const CancelToken &cancel) override;

    QString lastPath() const;
    bool lastWasSpeechWav() const;
    DiarizerConfig lastConfig() const;

private:
    QList<DiarizedTurn> m_turns;
    mutable std::mutex m_lock;
    QString m_lastPath;
    bool m_lastWasSpeechWav = false;
    DiarizerConfig m_lastConfig;
};

} // namespace quelton::test
