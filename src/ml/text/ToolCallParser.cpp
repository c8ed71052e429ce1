#include "ml/text/ToolCallParser.h"

namespace quelton::ml {

namespace {

constexpr std::string_view kOpen = "<tool_call>";
constexpr std::string_view kClose = "</tool_call>";
constexpr std::string_view kPythonTag = "<|python_tag|>";

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Length of the longest suffix of `text` that is a proper prefix of `tag`.
size_t partialTagAtEnd(std::string_view text, std::string_view tag)
{
    for (size_t len = std::min(text.size(), tag.size() - 1); len > 0; --len) {
        if (text.substr(text.size() - len) == tag.substr(0, len))
            return len;
    }
    return 0;
}

// End (one past the closing brace) of the JSON object that starts at `start`, or npos
// when it is not complete yet.
size_t jsonObjectEnd(std::string_view text, size_t start)
{
    int depth = 0;
    bool inString = false, escaped = false;
    for (size_t i = start; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']') {
            if (--depth == 0)
                return i + 1;
        }
    }
    return std::string_view::npos;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// {"name": "f", "arguments": {…}} (also "parameters"; arguments given as a JSON string
// are decoded). Returns false when the body is not such a call.
bool parseCall(std::string_view body, std::string &name, ToolCallParser::Json &arguments, std::string &why)
{
    ToolCallParser::Json json = ToolCallParser::Json::parse(trim(body), nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        why = "tool call is not a JSON object";
        return false;
    }
    const auto nameIt = json.find("name");
    if (nameIt == json.end() || !nameIt->is_string()) {
        why = "tool call has no \"name\"";
        return false;
    }
    name = nameIt->get<std::string>();
    auto argsIt = json.find("arguments");
    if (argsIt == json.end())
        argsIt = json.find("parameters");
    if (argsIt == json.end() || argsIt->is_null()) {
        arguments = ToolCallParser::Json::object();
        return true;
    }
    if (argsIt->is_string()) {
        ToolCallParser::Json decoded =
            ToolCallParser::Json::parse(argsIt->get<std::string>(), nullptr, false);
        if (decoded.is_discarded() || !decoded.is_object()) {
            why = "tool call arguments are not a JSON object";
            return false;
        }
        arguments = std::move(decoded);
        return true;
    }
    if (!argsIt->is_object()) {
        why = "tool call arguments are not a JSON object";
        return false;
    }
    arguments = *argsIt;
    return true;
}

} // namespace

ToolCallParser::ToolCallParser(Format format) : m_format(format)
{
    if (format == Format::None || format == Format::Hermes)
        m_state = State::Text;
}

std::vector<ToolCallParser::Event> ToolCallParser::feed(std::string_view piece)
{
    m_buffer.append(piece);
    std::vector<Event> out;
    process(out, false);
    return out;
}

std::vector<ToolCallParser::Event> ToolCallParser::finish()
{
    std::vector<Event> out;
    process(out, true);
    return out;
}

void ToolCallParser::emitText(std::vector<Event> &out, std::string text)
{
    if (text.empty())
        return;
    if (!out.empty() && std::holds_alternative<Text>(out.back())) {
        std::get<Text>(out.back()).text += text;
    } else {
        out.emplace_back(Text{std::move(text)});
    }
}

void ToolCallParser::emitCall(std::vector<Event> &out, const std::string &body, bool llama)
{
    std::string name, why;
    Json arguments;
    if (parseCall(body, name, arguments, why)) {
        out.emplace_back(ToolCall{std::move(name), std::move(arguments)});
    } else if (llama) {
        emitText(out, body);
    } else {
        out.emplace_back(Error{why, std::string(kOpen) + body + std::string(kClose)});
    }
}

void ToolCallParser::process(std::vector<Event> &out, bool atEnd)
{
    while (true) {
        switch (m_state) {
        case State::Start: {
            size_t i = 0;
            while (i < m_buffer.size() && isSpace(m_buffer[i]))
                ++i;
            const std::string_view rest = std::string_view(m_buffer).substr(i);
            if (rest.empty()) {
                if (atEnd) {
                    emitText(out, std::exchange(m_buffer, {}));
                }
                return;
            }
            if (rest.starts_with(kPythonTag)) {
                m_buffer = std::string(rest.substr(kPythonTag.size()));
                m_state = State::LlamaJson;
                continue;
            }
            if (!atEnd && kPythonTag.starts_with(rest))
                return; // may still become the tag
            if (rest.front() == '{' && m_format != Format::Hermes) {
                m_state = State::LlamaJson;
                continue;
            }
            m_state = State::Text;
            continue;
        }
        case State::LlamaJson: {
            size_t i = 0;
            while (i < m_buffer.size() && (isSpace(m_buffer[i]) || m_buffer[i] == ';'))
                ++i;
            if (i == m_buffer.size()) {
                if (atEnd)
                    m_buffer.clear();
                return;
            }
            if (m_buffer[i] != '{') {
                m_state = State::Text;
                continue;
            }
            const size_t end = jsonObjectEnd(m_buffer, i);
            if (end == std::string::npos) {
                if (atEnd) {
                    emitText(out, std::exchange(m_buffer, {}));
                }
                return;
            }
            std::string name, why;
            Json arguments;
            const std::string body = m_buffer.substr(i, end - i);
            if (parseCall(body, name, arguments, why)) {
                out.emplace_back(ToolCall{std::move(name), std::move(arguments)});
                m_buffer.erase(0, end);
                continue;
            }
            m_state = State::Text; // an ordinary answer that happens to start with "{"
            continue;
        }
        case State::Text: {
            if (m_format == Format::None || m_format == Format::LlamaJson) {
                emitText(out, std::exchange(m_buffer, {}));
                return;
            }
            const size_t open = m_buffer.find(kOpen);
            if (open == std::string::npos) {
                const size_t hold = atEnd ? 0 : partialTagAtEnd(m_buffer, kOpen);
                emitText(out, m_buffer.substr(0, m_buffer.size() - hold));
                m_buffer.erase(0, m_buffer.size() - hold);
                return;
            }
            emitText(out, m_buffer.substr(0, open));
            m_buffer.erase(0, open + kOpen.size());
            m_state = State::InTag;
            continue;
        }
        case State::InTag: {
            const size_t close = m_buffer.find(kClose);
            if (close == std::string::npos) {
                if (atEnd) {
                    // The output ended inside the block: accept a complete call anyway.
                    emitCall(out, std::exchange(m_buffer, {}), false);
                    m_state = State::Text;
                }
                return;
            }
            emitCall(out, m_buffer.substr(0, close), false);
            m_buffer.erase(0, close + kClose.size());
            m_state = State::Text;
            continue;
        }
        }
    }
}

} // namespace quelton::ml
