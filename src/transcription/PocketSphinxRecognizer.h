#pragma once

#include "transcription/SpeechRecognizer.h"

#include <QString>

#include <memory>
#include <mutex>

namespace quelton {

// English speech recognition with PocketSphinx and its US English model
// (Debian's pocketsphinx-en-us), which needs no download. The decoder runs
// continuous: its voice-activity detection ends an utterance at every pause,
// and word times count from the start of the file. Pronunciation variants
// ("read(2)") are reported as the plain word; silence and filler tokens are
// left out.
//
// Threads: `transcribe` from any one thread at a time (a lock serialises
// calls); the loaded model is shared across calls.
class PocketSphinxRecognizer final : public SpeechRecognizer
{
public:
    // Loads the acoustic model, language model and dictionary from
    // `modelFolder` (the folder holding "en-us/", "en-us.lm.bin" and
    // "cmudict-en-us.dict"). Throws std::runtime_error when they are missing
    // or do not load.
    explicit PocketSphinxRecognizer(const QString &modelFolder = defaultModelFolder());
    ~PocketSphinxRecognizer() override;

    static QString defaultModelFolder();
    // Whether the model files are installed.
    static bool isAvailable(const QString &modelFolder = defaultModelFolder());

    QString name() const override { return QStringLiteral("PocketSphinx"); }
    QString languages() const override { return QStringLiteral("English"); }
    RecognitionResult transcribe(const QString &audioPath, const CancelToken &cancel) override;

    // A recognised word as the decoder spells it, reduced to the word itself:
    // "" for silence and filler tokens ("<s>", "<sil>", "[NOISE]", "++UH++"),
    // "word" for "word(2)".
    static QString plainWord(const QString &decoderWord);

private:
    struct Decoder;
    std::unique_ptr<Decoder> m_decoder;
    std::mutex m_lock; // one decoding at a time
};

} // namespace quelton
