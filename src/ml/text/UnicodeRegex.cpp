#include "ml/text/UnicodeRegex.h"

#include "ml/text/Utf8.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace quelton::ml {

namespace {

// ICU's time limit counts in units of roughly a millisecond of matching; a real split
// pattern needs microseconds per match, so only a runaway pattern reaches this.
constexpr int32_t kTimeLimitUnits = 1000;
// Backtracking memory per matcher; ICU's default is 8 MB.
constexpr int32_t kStackLimitBytes = 32 << 20;

[[noreturn]] void refuse(const std::string &why)
{
    throw std::runtime_error("split pattern: " + why);
}

// Group nesting, counted before ICU compiles the pattern.
void checkNesting(const std::u32string &pattern)
{
    int depth = 0;
    bool inClass = false;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char32_t c = pattern[i];
        if (c == U'\\') {
            ++i;
        } else if (inClass) {
            inClass = c != U']';
        } else if (c == U'[') {
            inClass = true;
        } else if (c == U'(') {
            if (++depth > UnicodeRegex::kMaxGroupDepth)
                refuse("groups nested deeper than " + std::to_string(UnicodeRegex::kMaxGroupDepth));
        } else if (c == U')' && depth > 0) {
            --depth;
        }
    }
}

icu::UnicodeString toUtf16(const std::u32string &text)
{
    return icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32 *>(text.data()),
                                         static_cast<int32_t>(text.size()));
}

} // namespace

struct UnicodeRegex::Compiled
{
    std::unique_ptr<icu::RegexPattern> pattern;
};

UnicodeRegex::UnicodeRegex(std::string_view pattern) : m_compiled(std::make_unique<Compiled>())
{
    const std::u32string codePoints = utf8::decode(pattern);
    if (codePoints.size() > kMaxPatternChars)
        refuse("longer than " + std::to_string(kMaxPatternChars) + " characters");
    checkNesting(codePoints);
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    m_compiled->pattern.reset(icu::RegexPattern::compile(toUtf16(codePoints), 0, where, status));
    if (U_FAILURE(status) || !m_compiled->pattern) {
        refuse(std::string(u_errorName(status)) + " at offset " + std::to_string(where.offset));
    }
}

UnicodeRegex::~UnicodeRegex() = default;
UnicodeRegex::UnicodeRegex(UnicodeRegex &&) noexcept = default;

std::vector<std::pair<size_t, size_t>> UnicodeRegex::findAll(const std::u32string &text) const
{
    std::vector<std::pair<size_t, size_t>> matches;
    if (text.size() > static_cast<size_t>(INT32_MAX / 2))
        throw std::runtime_error("text too long for the split pattern");
    const icu::UnicodeString utf16 = toUtf16(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(m_compiled->pattern->matcher(utf16, status));
    if (U_SUCCESS(status))
        matcher->setTimeLimit(kTimeLimitUnits, status);
    if (U_SUCCESS(status))
        matcher->setStackLimit(kStackLimitBytes, status);
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("split pattern: ") + u_errorName(status));

    // ICU reports UTF-16 offsets; walk them forward to code-point indices.
    int32_t unitPos = 0;
    size_t pointPos = 0;
    auto toPoint = [&](int32_t unit) {
        pointPos += static_cast<size_t>(utf16.countChar32(unitPos, unit - unitPos));
        unitPos = unit;
        return pointPos;
    };
    while (matcher->find(status) && U_SUCCESS(status)) {
        const int32_t begin = matcher->start(status), end = matcher->end(status);
        if (U_FAILURE(status) || end == begin)
            continue;
        const size_t b = toPoint(begin);
        matches.emplace_back(b, toPoint(end));
    }
    if (status == U_REGEX_TIME_OUT || status == U_REGEX_STACK_OVERFLOW)
        throw std::runtime_error("split pattern needs too much backtracking on this text");
    if (U_FAILURE(status))
        throw std::runtime_error(std::string("split pattern: ") + u_errorName(status));
    return matches;
}

} // namespace quelton::ml
