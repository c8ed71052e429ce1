#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quelton::ml {

// Splits a model's streamed output into text and tool calls.
//
// Recognised formats:
//  - Qwen / Hermes: `<tool_call>\n{"name": "f", "arguments": {…}}\n</tool_call>` (several
//    per answer);
//  - Llama 3: an answer that is a JSON object `{"name": "f", "parameters": {…}}` (also
//    "arguments"), optionally after `<|python_tag|>`; several calls separated by ";".
//
// Text that might still become a tag (a prefix of "<tool_call>" at the end of a piece) is
// held back until it is decided, so no part of a tag ever comes out as text. A Llama-style
// JSON call is only recognised at the very start of the answer (after white space).
//
// Threads: one parser per generation; not thread-safe.
class ToolCallParser
{
public:
    using Json = nlohmann::ordered_json;

    struct Text
    {
        std::string text;
    };
    struct ToolCall
    {
        std::string name;
        Json arguments; // always an object
    };
    // A tool-call block whose body is not a valid call; `raw` is the block's text.
    struct Error
    {
        std::string message;
        std::string raw;
    };
    using Event = std::variant<Text, ToolCall, Error>;

    enum class Format
    {
        Auto,      // both formats
        Hermes,    // only <tool_call> blocks
        LlamaJson, // only JSON calls at the start of the answer
        None,      // everything is text
    };

    explicit ToolCallParser(Format format = Format::Auto);

    // Feeds the next piece of the output; returns the events that are now decided.
    std::vector<Event> feed(std::string_view piece);

    // The output has ended: flushes what is held back. An unterminated <tool_call> block
    // with a complete call inside is still reported as a call; otherwise as an Error.
    std::vector<Event> finish();

private:
    enum class State
    {
        Start,
        Text,
        InTag,
        LlamaJson
    };

    void process(std::vector<Event> &out, bool atEnd);
    void emitText(std::vector<Event> &out, std::string text);
    void emitCall(std::vector<Event> &out, const std::string &body, bool llama);

    Format m_format;
    State m_state = State::Start;
    std::string m_buffer;
};

} // namespace quelton::ml
