#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace quelton::ml {

// A template fault: syntax error, unknown filter, bad operand, raise_exception() or an
// exceeded work limit. what() reads "chat template line N: message".
class ChatTemplateError : public std::runtime_error
{
public:
    ChatTemplateError(int line, const std::string &message);
    int line() const { return m_line; }

private:
    int m_line;
};

// A sandboxed interpreter for the part of Jinja that chat templates use: output and
// statements with whitespace control, for (loop.*, else, inline if filter), if/elif/else,
// set (also block set), namespace(), macro/call, filter blocks, the usual filters, tests
// and string/dict methods, raise_exception() and strftime_now().
//
// It touches no files (include/import/extends are refused) and does bounded work: every
// evaluation step, every byte it allocates and every output byte counts against limits, and
// nesting (of the syntax, of evaluation and of values) is bounded, so a hostile template
// file stops with a ChatTemplateError instead of exhausting memory or the stack. Integer
// arithmetic that would overflow is an error too (Python's integers never overflow, so a
// wrapped result would be a silently wrong one).
//
// Threads: a compiled template is immutable; render() may be called from several threads.
class ChatTemplate
{
public:
    using Json = nlohmann::ordered_json;

    struct Limits
    {
        uint64_t maxSteps = 5'000'000;         // evaluations, plus one per kBytesPerStep produced
        size_t maxOutputBytes = 16u << 20;     // rendered text, and any one string or list built
        size_t maxAllocatedBytes = 256u << 20; // all strings and lists built during one render
        int maxDepth = 500;                    // nested statements, expressions, macro calls and values
    };

    // Templates nested deeper than this do not compile.
    static constexpr int kMaxSyntaxNesting = 200;
    // Copying bytes is work too: every kBytesPerStep bytes built cost one step.
    static constexpr size_t kBytesPerStep = 64;

    // Throws ChatTemplateError on a syntax error.
    static ChatTemplate compile(std::string source);

    ChatTemplate(ChatTemplate &&) noexcept;
    ChatTemplate &operator=(ChatTemplate &&) noexcept;
    ~ChatTemplate();

    // `context` is an object whose keys become the template's variables.
    std::string render(const Json &context) const;
    std::string render(const Json &context, const Limits &limits) const;

    struct Program;

private:
    explicit ChatTemplate(std::shared_ptr<const Program> program);
    std::shared_ptr<const Program> m_program;
};

} // namespace quelton::ml
