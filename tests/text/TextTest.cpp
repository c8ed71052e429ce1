#include "platform/text/LanguageRecognizer.h"
#include "platform/text/WordTokenizer.h"

#include <gtest/gtest.h>

using namespace quelton;

TEST(LanguageRecognizerTest, DominantLanguageOfTexts)
{
    struct Case
    {
        const char *text;
        std::optional<QString> language;
    };
    const Case cases[] = {
        {"The quarterly budget meeting moved to Friday because the team needs more time.",
         QStringLiteral("en")},
        {"Квартальная встреча по бюджету перенесена на пятницу, команде нужно больше времени.",
         QStringLiteral("ru")},
        {"Die Besprechung über das Budget wurde auf Freitag verschoben, weil das Team mehr Zeit braucht.",
         QStringLiteral("de")},
        {"ok", QStringLiteral("en")},   // too short to judge: by its script
        {"да", QStringLiteral("ru")},   // the same for Cyrillic
        {"12:30 — 42 %", std::nullopt}, // no letters
        {"", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LanguageRecognizer::dominantLanguage(QString::fromUtf8(c.text)), c.language) << c.text;
    EXPECT_TRUE(LanguageRecognizer::isCyrillicLanguage(QStringLiteral("uk")));
    EXPECT_FALSE(LanguageRecognizer::isCyrillicLanguage(QStringLiteral("en")));
}

TEST(WordTokenizerTest, WordsWithoutSpacesOrPunctuation)
{
    EXPECT_EQ(WordTokenizer::words(QStringLiteral("Hello, мир! It's 3.5 km...")),
              (QStringList{QStringLiteral("Hello"), QStringLiteral("мир"), QStringLiteral("It's"),
                           QStringLiteral("3.5"), QStringLiteral("km")}));
    EXPECT_TRUE(WordTokenizer::words(QStringLiteral(" \t— ")).isEmpty());
}
