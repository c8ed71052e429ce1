#include "ParakeetSpeechRecognizer.h"

#include "core/AppPaths.h"
#include "ml/MlError.h"
#include "ml/speech/ParakeetRecognizer.h"
#include "platform/media/AudioReader.h"

#include <QDir>
#include <QFileInfo>

namespace quelton {

QString ParakeetSpeechRecognizer::defaultModelFolder()
{
    return QDir(AppPaths::modelsFolder()).filePath(repositoryID());
}

bool ParakeetSpeechRecognizer::hasModelFiles(const QString &folder)
{
    return QFileInfo(folder + QStringLiteral("/config.json")).isFile() &&
           QFileInfo(folder + QStringLiteral("/model.safetensors")).isFile();
}

ParakeetSpeechRecognizer::ParakeetSpeechRecognizer(const QString &folder, size_t threads)
{
    ml::RecognizerSettings settings;
    settings.threads = threads;
    settings.windowSeconds = 30.0;
    settings.overlapSeconds = 5.0;
    m_recognizer = ml::ParakeetRecognizer::load(QFile::encodeName(folder).toStdString(), settings);
}

ParakeetSpeechRecognizer::~ParakeetSpeechRecognizer() = default;

RecognitionResult ParakeetSpeechRecognizer::transcribe(const QString &audioPath, const CancelToken &cancel)
{
    PcmFormat format;
    format.sampleRate = 16000;
    format.channels = 1;
    format.sampleFormat = SampleFormat::Float32;
    format.interleaved = true;
    AudioReader reader(audioPath, format);
    const auto read = [&reader](float *samples, size_t capacity) {
        return size_t(reader.read(std::span<float>(samples, capacity)));
    };
    ml::RecognitionResult recognized;
    try {
        recognized = m_recognizer->recognize(read, [&cancel] { return cancel.isCancelled(); });
    } catch (const ml::MlError &error) {
        if (error.code() == ml::MlErrorCode::Cancelled)
            throw OperationCancelled();
        throw;
    }
    RecognitionResult result;
    result.text = QString::fromStdString(recognized.text);
    QList<RecognizedToken> tokens;
    tokens.reserve(qsizetype(recognized.tokens.size()));
    for (const ml::RecognizedToken &token : recognized.tokens)
        tokens.append(
            RecognizedToken{QString::fromStdString(token.text), token.start, token.end, token.confidence});
    result.tokens = std::move(tokens);
    return result;
}

} // namespace quelton
