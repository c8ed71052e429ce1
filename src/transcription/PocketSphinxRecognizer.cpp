#include "PocketSphinxRecognizer.h"

#include "platform/media/AudioReader.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <pocketsphinx.h>

#include <array>
#include <stdexcept>

namespace quelton {

namespace {

constexpr int kSampleRate = 16000;
// The block the command-line decoder feeds per step (its VAD sees the same
// granularity).
constexpr int kBlockSamples = 2048;

struct ConfigDeleter
{
    void operator()(cmd_ln_t *config) const { cmd_ln_free_r(config); }
};
struct DecoderDeleter
{
    void operator()(ps_decoder_t *decoder) const { ps_free(decoder); }
};

QByteArray local(const QString &path)
{
    return QFileInfo(path).absoluteFilePath().toLocal8Bit();
}

} // namespace

struct PocketSphinxRecognizer::Decoder
{
    std::unique_ptr<cmd_ln_t, ConfigDeleter> config;
    std::unique_ptr<ps_decoder_t, DecoderDeleter> decoder;
    int frameRate = 100;
};

QString PocketSphinxRecognizer::defaultModelFolder()
{
    return QStringLiteral("/usr/share/pocketsphinx/model/en-us");
}

bool PocketSphinxRecognizer::isAvailable(const QString &modelFolder)
{
    return QFileInfo(modelFolder + QStringLiteral("/en-us/mdef")).isFile() &&
           QFileInfo(modelFolder + QStringLiteral("/en-us.lm.bin")).isFile() &&
           QFileInfo(modelFolder + QStringLiteral("/cmudict-en-us.dict")).isFile();
}

PocketSphinxRecognizer::PocketSphinxRecognizer(const QString &modelFolder)
    : m_decoder(std::make_unique<Decoder>())
{
    if (!isAvailable(modelFolder))
        throw std::runtime_error("The PocketSphinx English model is not installed in " +
                                 modelFolder.toStdString());
    const QByteArray hmm = local(modelFolder + QStringLiteral("/en-us"));
    const QByteArray lm = local(modelFolder + QStringLiteral("/en-us.lm.bin"));
    const QByteArray dict = local(modelFolder + QStringLiteral("/cmudict-en-us.dict"));
    m_decoder->config.reset(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm",
                                        lm.constData(), "-dict", dict.constData(), "-logfn", "/dev/null",
                                        nullptr));
    if (!m_decoder->config)
        throw std::runtime_error("PocketSphinx refused its configuration");
    m_decoder->decoder.reset(ps_init(m_decoder->config.get()));
    if (!m_decoder->decoder)
        throw std::runtime_error("PocketSphinx could not load its English model");
    m_decoder->frameRate = cmd_ln_int32_r(m_decoder->config.get(), "-frate");
}

PocketSphinxRecognizer::~PocketSphinxRecognizer() = default;

QString PocketSphinxRecognizer::plainWord(const QString &decoderWord)
{
    if (decoderWord.isEmpty() || decoderWord.startsWith(QLatin1Char('<')) ||
        decoderWord.startsWith(QLatin1Char('[')) || decoderWord.startsWith(QStringLiteral("++")))
        return QString();
    static const QRegularExpression variant(QStringLiteral("\\(\\d+\\)$"));
    QString word = decoderWord;
    word.remove(variant);
    return word;
}

RecognitionResult PocketSphinxRecognizer::transcribe(const QString &audioPath, const CancelToken &cancel)
{
    std::lock_guard guard(m_lock);
    ps_decoder_t *ps = m_decoder->decoder.get();
    const double frameRate = m_decoder->frameRate;

    PcmFormat format;
    format.sampleRate = kSampleRate;
    format.channels = 1;
    format.sampleFormat = SampleFormat::Int16;
    format.interleaved = true;
    AudioReader reader(audioPath, format);

    QList<RecognizedToken> tokens;
    const auto collectUtterance = [&] {
        ps_end_utt(ps);
        logmath_t *logmath = ps_get_logmath(ps);
        for (ps_seg_t *it = ps_seg_iter(ps); it; it = ps_seg_next(it)) {
            const QString word = plainWord(QString::fromUtf8(ps_seg_word(it)));
            if (word.isEmpty())
                continue;
            int startFrame = 0;
            int endFrame = 0;
            ps_seg_frames(it, &startFrame, &endFrame);
            int32 acoustic = 0;
            int32 language = 0;
            int32 backoff = 0;
            const int32 posterior = ps_seg_prob(it, &acoustic, &language, &backoff);
            RecognizedToken token;
            token.text = QLatin1Char(' ') + word;
            token.start = startFrame / frameRate;
            token.end = (endFrame + 1) / frameRate;
            token.confidence = float(logmath_exp(logmath, posterior));
            tokens.append(token);
        }
    };

    // A new stream for every file: word times are counted from the start of
    // the stream, and the noise estimate of another file must not carry over.
    if (ps_start_stream(ps) < 0 || ps_start_utt(ps) < 0)
        throw std::runtime_error("PocketSphinx could not start decoding");
    std::array<int16_t, kBlockSamples> block{};
    bool inUtterance = false;
    for (;;) {
        if (cancel.isCancelled()) {
            ps_end_utt(ps);
            throw OperationCancelled();
        }
        int64_t frames = 0;
        try {
            frames = reader.read(std::span<int16_t>(block));
        } catch (...) {
            ps_end_utt(ps);
            throw;
        }
        if (frames <= 0)
            break;
        ps_process_raw(ps, block.data(), size_t(frames), FALSE, FALSE);
        const bool inSpeech = ps_get_in_speech(ps);
        if (inSpeech && !inUtterance) {
            inUtterance = true;
        } else if (!inSpeech && inUtterance) {
            collectUtterance();
            if (ps_start_utt(ps) < 0)
                throw std::runtime_error("PocketSphinx could not start decoding");
            inUtterance = false;
        }
    }
    collectUtterance();

    RecognitionResult result;
    QStringList words;
    for (const RecognizedToken &token : tokens)
        words.append(token.text.mid(1));
    result.text = words.join(QLatin1Char(' '));
    result.tokens = std::move(tokens);
    return result;
}

} // namespace quelton
