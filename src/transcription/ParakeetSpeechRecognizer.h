#pragma once

#include "transcription/SpeechRecognizer.h"

#include <QString>

#include <memory>

namespace quelton {

namespace ml {
class ParakeetRecognizer;
}

// Multilingual speech recognition with the Parakeet TDT model run by our
// inference engine: the chunk is decoded to 16 kHz mono and streamed through
// windows of at most 30 s that overlap by 5 s; token times count from the
// start of the file. Every chunk starts from a fresh decoder state.
//
// Threads: `transcribe` from any thread; calls are serialised by the model.
class ParakeetSpeechRecognizer final : public SpeechRecognizer
{
public:
    // The model's repository on the hub and its folder under the models folder.
    static QString repositoryID() { return QStringLiteral("mlx-community/parakeet-tdt-0.6b-v3"); }
    static QString defaultModelFolder();
    // Whether the folder holds the model's files (they are checked when loaded).
    static bool hasModelFiles(const QString &folder);

    // Loads the model; throws ml::MlError naming the file and tensor at fault.
    // `threads` 0 uses every hardware thread.
    explicit ParakeetSpeechRecognizer(const QString &folder, size_t threads = 0);
    ~ParakeetSpeechRecognizer() override;

    QString name() const override { return QStringLiteral("Parakeet"); }
    QString languages() const override { return QStringLiteral("25 European languages"); }
    RecognitionResult transcribe(const QString &audioPath, const CancelToken &cancel) override;

private:
    std::unique_ptr<ml::ParakeetRecognizer> m_recognizer;
};

} // namespace quelton
