#include "ml/runtime/ChatSession.h"

#include "ml/text/StreamingDetokenizer.h"
#include "ml/text/ToolCallParser.h"

namespace quelton::ml {

ChatSession::ChatSession(std::shared_ptr<LanguageModel> model, std::string instructions, Json tools,
                         GenerationSettings settings, ToolDispatcher dispatcher)
    : m_model(std::move(model)), m_tools(std::move(tools)), m_settings(std::move(settings)),
      m_dispatcher(std::move(dispatcher)), m_state(m_model->decoder())
{
    if (!instructions.empty())
        m_messages.push_back({{"role", "system"}, {"content", std::move(instructions)}});
}

GenerationSummary ChatSession::respond(const std::string &message, const EventSink &sink,
                                       std::stop_token stop)
{
    m_messages.push_back({{"role", "user"}, {"content", message}});
    const Json tools = m_tools.is_array() && !m_tools.empty() ? m_tools : Json();
    GenerationSummary total;
    for (;;) {
        const auto prompt =
            m_model->tokenizer().encodeChat(m_messages, tools, true, m_model->templateContext());
        StreamingDetokenizer detokenizer(m_model->tokenizer());
        ToolCallParser parser;
        std::string text;
        std::vector<ToolCall> calls;
        auto deliver = [&](std::vector<ToolCallParser::Event> events) {
            for (auto &event : events) {
                GenerationEvent out;
                if (auto *piece = std::get_if<ToolCallParser::Text>(&event)) {
                    out.kind = GenerationEvent::Kind::Text;
                    out.text = std::move(piece->text);
                } else if (auto *call = std::get_if<ToolCallParser::ToolCall>(&event)) {
                    out.kind = GenerationEvent::Kind::ToolCall;
                    out.toolCall = {std::move(call->name), std::move(call->arguments)};
                    calls.push_back(out.toolCall);
                } else if (auto *broken = std::get_if<ToolCallParser::Error>(&event)) {
                    // Not a valid call: the model's words are passed on as they are.
                    out.kind = GenerationEvent::Kind::Text;
                    out.text = std::move(broken->raw);
                }
                if (out.kind == GenerationEvent::Kind::Text) {
                    if (out.text.empty())
                        continue;
                    text += out.text;
                }
                sink(out);
            }
        };
        const auto round = m_model->run(
            m_state, m_cachedTokens, prompt, m_settings,
            [&](int32_t id) {
                const auto piece = detokenizer.push(id);
                if (!piece.empty())
                    deliver(parser.feed(piece));
            },
            stop);
        deliver(parser.feed(detokenizer.finish()));
        deliver(parser.finish());

        total.promptTokens += round.promptTokens;
        total.reusedTokens += round.reusedTokens;
        total.generatedTokens += round.generatedTokens;
        total.promptTime += round.promptTime;
        total.generationTime += round.generationTime;
        total.stopReason = round.stopReason;

        Json assistant = {{"role", "assistant"}, {"content", text}};
        if (!calls.empty()) {
            Json list = Json::array();
            for (const auto &call : calls)
                list.push_back({{"type", "function"},
                                {"function", {{"name", call.name}, {"arguments", call.arguments}}}});
            assistant["tool_calls"] = std::move(list);
        }
        m_messages.push_back(std::move(assistant));
        if (calls.empty() || !m_dispatcher)
            return total;
        for (const auto &call : calls) {
            auto result = m_dispatcher(call);
            m_messages.push_back({{"role", "tool"}, {"name", call.name}, {"content", std::move(result)}});
        }
    }
}

} // namespace quelton::ml
