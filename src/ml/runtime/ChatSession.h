#pragma once

#include "ml/runtime/LanguageModel.h"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

namespace quelton::ml {

// A conversation with a loaded model: instructions (the system message), tool
// schemas, generation settings and an optional tool dispatcher. respond()
// streams the answer to one user message; when the model calls a tool the
// dispatcher runs it, its text goes back to the model as the tool's result and
// the answer continues, until the model answers without a call. The key-value
// cache is kept between rounds and messages, so only new tokens are computed.
//
// Threads: one thread at a time per session (respond() blocks while it
// generates; run it on a worker). Sessions of one model may live on several
// threads: their generations take turns on the model.
class ChatSession
{
public:
    // Returns the text given back to the model; throwing ends respond() with that exception.
    using ToolDispatcher = std::function<std::string(const ToolCall &)>;

    ChatSession(std::shared_ptr<LanguageModel> model, std::string instructions, Json tools,
                GenerationSettings settings, ToolDispatcher dispatcher = {});

    // Streams the answer to `message`. Text events carry the answer's text; a
    // ToolCall event is sent for each call before the dispatcher runs it. Throws
    // MlError(Cancelled) once `stop` is requested (checked between tokens), the
    // dispatcher's or sink's exception, or a template/tokenizer error.
    GenerationSummary respond(const std::string &message, const EventSink &sink, std::stop_token stop = {});

    // The conversation so far in the chat-template format.
    const Json &messages() const { return m_messages; }

private:
    std::shared_ptr<LanguageModel> m_model;
    Json m_tools;
    GenerationSettings m_settings;
    ToolDispatcher m_dispatcher;
    Json m_messages = Json::array();
    DecoderState m_state;
    std::vector<int32_t> m_cachedTokens;
};

} // namespace quelton::ml
