// PocketSphinx on synthetic speech: the right words at the right times.
#include "SpeechFixtures.h"
#include "support/TestSupport.h"

#include "platform/media/MediaError.h"
#include "transcription/PocketSphinxRecognizer.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace quelton;
using namespace quelton::test;

namespace {

const QString kFirst = QStringLiteral("the weather today is sunny and warm");
const QString kSecond = QStringLiteral("we will meet at the office tomorrow morning");

PocketSphinxRecognizer &recognizer()
{
    static PocketSphinxRecognizer shared;
    return shared;
}

QString words(const RecognitionResult &result)
{
    QStringList out;
    for (const RecognizedToken &token : *result.tokens)
        out.append(token.text.trimmed());
    return out.join(QLatin1Char(' '));
}

} // namespace

TEST(PocketSphinxRecognizer, PlainWords)
{
    EXPECT_EQ(PocketSphinxRecognizer::plainWord(QStringLiteral("read(2)")), QStringLiteral("read"));
    EXPECT_EQ(PocketSphinxRecognizer::plainWord(QStringLiteral("the")), QStringLiteral("the"));
    for (const char *filler : {"<s>", "</s>", "<sil>", "[NOISE]", "++UH++", ""})
        EXPECT_TRUE(PocketSphinxRecognizer::plainWord(QString::fromLatin1(filler)).isEmpty()) << filler;
}

TEST(PocketSphinxRecognizer, TwoSentencesWithTheirTimes)
{
    const QString dir = scratchDir();
    const QString first = speakToWav(kFirst, QStringLiteral("awb"), dir + QStringLiteral("/first.wav"), 0.5);
    const QString second =
        speakToWav(kSecond, QStringLiteral("rms"), dir + QStringLiteral("/second.wav"), 2.0);
    const QString chunk = joinToChunk({first, second}, dir + QStringLiteral("/two.m4a"));

    // Another file first: times must not count on from the previous file.
    recognizer().transcribe(joinToChunk({second}, dir + QStringLiteral("/before.m4a")), CancelToken());
    const RecognitionResult result = recognizer().transcribe(chunk, CancelToken());
    ASSERT_TRUE(result.tokens.has_value());
    EXPECT_LE(wordErrorRate(kFirst + QLatin1Char(' ') + kSecond, result.text), 0.2)
        << result.text.toStdString();
    EXPECT_EQ(words(result), result.text);

    double previousStart = -1;
    for (const RecognizedToken &token : *result.tokens) {
        EXPECT_TRUE(token.text.startsWith(QLatin1Char(' '))) << "every token starts a word";
        EXPECT_GE(token.start, previousStart);
        EXPECT_GT(token.end, token.start);
        EXPECT_GE(token.confidence, 0.0f);
        EXPECT_LE(token.confidence, 1.0f);
        previousStart = token.start;
    }
    // Times count from the start of the file across utterances: the second
    // sentence starts after the first file and two seconds of silence.
    const auto meet =
        std::find_if(result.tokens->begin(), result.tokens->end(),
                     [](const RecognizedToken &t) { return t.text == QStringLiteral(" meet"); });
    ASSERT_NE(meet, result.tokens->end()) << result.text.toStdString();
    const double firstSeconds = double(QFile(first).size() - 44) / 32000.0;
    EXPECT_GT(meet->start, firstSeconds + 2.0);
    EXPECT_LT(meet->start, firstSeconds + 4.0);
}

TEST(PocketSphinxRecognizer, UnreadableFileThrowsAMediaError)
{
    const QString path = scratchDir() + QStringLiteral("/garbage.m4a");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(4096, 'x'));
    file.close();
    EXPECT_THROW(recognizer().transcribe(path, CancelToken()), MediaError);
}

TEST(PocketSphinxRecognizer, StopsWhenCancelled)
{
    const QString chunk =
        speakToChunk(kFirst, QStringLiteral("awb"), scratchDir() + QStringLiteral("/c.m4a"));
    CancelToken cancel;
    cancel.cancel();
    EXPECT_THROW(recognizer().transcribe(chunk, cancel), OperationCancelled);
    // The decoder is usable again afterwards.
    EXPECT_LE(wordErrorRate(kFirst, recognizer().transcribe(chunk, CancelToken()).text), 0.2);
}
