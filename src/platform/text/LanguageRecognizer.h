#pragma once

#include <QString>

#include <optional>

namespace quelton {

// The dominant language of a text, as a BCP 47 code ("en", "ru", "uk",
// "zh", ...). CLD2 decides; when it cannot (very short text), a text with
// letters falls back to the language of its main script (Cyrillic "ru",
// Latin "en"). Absent for a text without letters.
//
// Threads: any thread; no state.
class LanguageRecognizer
{
public:
    static std::optional<QString> dominantLanguage(const QString &text);
    // Whether texts in `language` are written in Cyrillic ("ru", "uk", "bg").
    static bool isCyrillicLanguage(const QString &language);
};

} // namespace quelton
