#include "platform/text/LanguageRecognizer.h"

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

namespace quelton {

namespace {

// The script most of the letters are in, as a language: the fallback for
// texts CLD2 cannot judge.
std::optional<QString> languageOfScript(const QString &text)
{
    int cyrillic = 0, latin = 0, other = 0;
    for (QChar c : text) {
        if (!c.isLetter())
            continue;
        switch (c.script()) {
        case QChar::Script_Cyrillic:
            ++cyrillic;
            break;
        case QChar::Script_Latin:
            ++latin;
            break;
        default:
            ++other;
        }
    }
    if (cyrillic == 0 && latin == 0)
        return std::nullopt;
    return cyrillic > latin ? QStringLiteral("ru") : QStringLiteral("en");
}

} // namespace

std::optional<QString> LanguageRecognizer::dominantLanguage(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    bool reliable = false;
    int validPrefix = 0;
    const CLD2::Language language =
        CLD2::DetectLanguageCheckUTF8(utf8.constData(), int(utf8.size()), true, &reliable, &validPrefix);
    if (language != CLD2::UNKNOWN_LANGUAGE && language != CLD2::TG_UNKNOWN_LANGUAGE && reliable)
        return QString::fromLatin1(CLD2::LanguageCode(language));
    return languageOfScript(text);
}

bool LanguageRecognizer::isCyrillicLanguage(const QString &language)
{
    return language == QLatin1String("ru") || language == QLatin1String("uk") ||
           language == QLatin1String("bg");
}

} // namespace quelton
