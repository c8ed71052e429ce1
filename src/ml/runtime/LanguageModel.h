#pragma once

#include "ml/kernels/ThreadPool.h"
#include "ml/models/DecoderModel.h"
#include "ml/runtime/GenerationSettings.h"
#include "ml/text/Tokenizer.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>

namespace quelton::ml {

using Json = nlohmann::ordered_json;

// A tool call the model wrote: the function name and its arguments (an object).
struct ToolCall
{
    std::string name;
    Json arguments;
};

// One item of a generation's stream, in the order the model wrote them.
struct GenerationEvent
{
    enum class Kind
    {
        Invalid = 0,
        Text,     // `text`: a piece of the answer (valid UTF-8, never part of a tool-call tag)
        ToolCall, // `toolCall`: a complete call recognised in the output
    };
    Kind kind = Kind::Invalid;
    std::string text;
    ToolCall toolCall;
};
using EventSink = std::function<void(const GenerationEvent &)>;

enum class StopReason
{
    None = 0,
    EndToken,    // the model wrote an end-of-turn token
    MaxTokens,   // settings.maxTokens reached
    ContextFull, // the model's position limit reached
};

// What one generation did (the run summary).
struct GenerationSummary
{
    size_t promptTokens = 0; // tokens of the prompt
    size_t reusedTokens = 0; // of those, taken from the cache of an earlier round
    size_t generatedTokens = 0;
    std::chrono::duration<double> promptTime{};
    std::chrono::duration<double> generationTime{};
    StopReason stopReason = StopReason::None;
};

// A chat model held in memory: its tokenizer (with chat template) and its
// decoder weights, plus the thread pool that runs it. Loaded once, shared by
// every chat session made from it.
//
// Threads: load() and every member may be called from any thread. Generations
// take exclusive access (one at a time per model, in arrival order of the
// lock); the weights are never changed, and per-generation state (key-value
// cache, sampler, parsers) belongs to the caller's ChatSession or call.
class LanguageModel : public std::enable_shared_from_this<LanguageModel>
{
public:
    struct Options
    {
        size_t threads = 0; // 0: one per hardware thread, at most 8
    };

    // Loads tokenizer.json / tokenizer_config.json / chat template, config.json
    // and the weights of a model folder. Throws MlError or the tokenizer's
    // std::runtime_error with a readable message.
    static std::shared_ptr<LanguageModel> load(const std::filesystem::path &folder, const Options &options);
    static std::shared_ptr<LanguageModel> load(const std::filesystem::path &folder)
    {
        return load(folder, Options{});
    }

    const Tokenizer &tokenizer() const { return *m_tokenizer; }
    const DecoderModel &decoder() const { return *m_decoder; }
    // Template variables passed to every chat render (e.g. "enable_thinking": false).
    const Json &templateContext() const { return m_templateContext; }

    // Plain generation: one user message with optional tool schemas (an array
    // of {"type": "function", "function": {...}} or null), streamed to `sink` as
    // text and tool-call events. Stops at an end token, at maxTokens, or when
    // `stop` is requested (then throws MlError(Cancelled)). Rethrows what `sink` throws.
    // `sink` runs on the calling thread inside the model's exclusive access: it
    // must not start another generation on the same model.
    GenerationSummary generate(const std::string &prompt, const Json &tools,
                               const GenerationSettings &settings, const EventSink &sink,
                               std::stop_token stop = {});

    // The generation loop on a caller-owned state, under exclusive access:
    // reuses the state's cached prefix of `promptTokens`, feeds the rest in
    // steps, then samples until a stop. `onToken(id)` sees every generated id
    // that is not an end token. `cachedTokens` holds the tokens in `state`'s
    // cache and is updated.
    GenerationSummary run(DecoderState &state, std::vector<int32_t> &cachedTokens,
                          std::span<const int32_t> promptTokens, const GenerationSettings &settings,
                          const std::function<void(int32_t)> &onToken, std::stop_token stop);

private:
    LanguageModel() = default;

    std::unique_ptr<Tokenizer> m_tokenizer;
    std::shared_ptr<const DecoderModel> m_decoder;
    std::unique_ptr<ThreadPool> m_pool;
    std::vector<int32_t> m_endTokens;
    Json m_templateContext = Json::object();
    std::mutex m_exclusive; // held for one generation
};

} // namespace quelton::ml
