#include "ml/runtime/LanguageModel.h"

#include "ml/MlError.h"
#include "ml/runtime/ChatSession.h"
#include "ml/runtime/Sampler.h"

#include <algorithm>

namespace quelton::ml {

namespace {
using Clock = std::chrono::steady_clock;

[[noreturn]] void cancelled()
{
    throw MlError(MlErrorCode::Cancelled, "Generation was cancelled");
}
} // namespace

std::shared_ptr<LanguageModel> LanguageModel::load(const std::filesystem::path &folder,
                                                   const Options &options)
{
    std::shared_ptr<LanguageModel> model(new LanguageModel());
    model->m_tokenizer = Tokenizer::load(folder);
    model->m_decoder = DecoderModel::loadFolder(folder);
    const auto &config = model->m_decoder->config();
    if (size_t(model->m_tokenizer->vocabSize()) > config.vocabSize)
        throw MlError(MlErrorCode::InvalidModelFile,
                      "The tokenizer has " + std::to_string(model->m_tokenizer->vocabSize()) +
                          " tokens, more than the model's vocabulary of " + std::to_string(config.vocabSize));
    model->m_endTokens = model->m_tokenizer->eosTokenIds();
    for (int32_t id : config.eosTokenIds)
        if (std::find(model->m_endTokens.begin(), model->m_endTokens.end(), id) == model->m_endTokens.end())
            model->m_endTokens.push_back(id);
    // The app answers directly: templates with a thinking switch render it off.
    model->m_templateContext["enable_thinking"] = false;
    const size_t threads =
        options.threads ? options.threads : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    model->m_pool = std::make_unique<ThreadPool>(threads);
    return model;
}

GenerationSummary LanguageModel::generate(const std::string &prompt, const Json &tools,
                                          const GenerationSettings &settings, const EventSink &sink,
                                          std::stop_token stop)
{
    ChatSession session(shared_from_this(), std::string(), tools, settings);
    return session.respond(prompt, sink, std::move(stop));
}

GenerationSummary LanguageModel::run(DecoderState &state, std::vector<int32_t> &cachedTokens,
                                     std::span<const int32_t> promptTokens,
                                     const GenerationSettings &settings,
                                     const std::function<void(int32_t)> &onToken, std::stop_token stop)
{
    if (promptTokens.empty())
        throw MlError(MlErrorCode::InvalidArgument, "The prompt has no tokens");
    const auto &config = m_decoder->config();
    if (promptTokens.size() >= config.maxPositions)
        throw MlError(MlErrorCode::InvalidArgument, "The prompt of " + std::to_string(promptTokens.size()) +
                                                        " tokens does not fit the model's context of " +
                                                        std::to_string(config.maxPositions));
    std::lock_guard exclusive(m_exclusive);
    GenerationSummary summary;
    summary.promptTokens = promptTokens.size();

    // Reuse the cached prefix; the last prompt token is always run again for its logits.
    size_t common = 0;
    const size_t limit = std::min({cachedTokens.size(), promptTokens.size() - 1, state.length()});
    while (common < limit && cachedTokens[common] == promptTokens[common])
        ++common;
    state.truncate(common);
    cachedTokens.resize(common);
    summary.reusedTokens = common;

    std::vector<float> logits(config.vocabSize);
    const size_t step = std::max<size_t>(1, settings.prefillStepSize);
    auto start = Clock::now();
    for (size_t first = common; first < promptTokens.size(); first += step) {
        if (stop.stop_requested())
            cancelled();
        const auto chunk = promptTokens.subspan(first, std::min(step, promptTokens.size() - first));
        const bool last = first + chunk.size() == promptTokens.size();
        m_decoder->forward(*m_pool, state, chunk, last ? logits.data() : nullptr);
        cachedTokens.insert(cachedTokens.end(), chunk.begin(), chunk.end());
    }
    summary.promptTime = Clock::now() - start;

    start = Clock::now();
    Sampler sampler(settings);
    for (;;) {
        if (settings.maxTokens && summary.generatedTokens >= *settings.maxTokens) {
            summary.stopReason = StopReason::MaxTokens;
            break;
        }
        if (stop.stop_requested())
            cancelled();
        const int32_t next = sampler.sample(logits, cachedTokens);
        if (std::find(m_endTokens.begin(), m_endTokens.end(), next) != m_endTokens.end()) {
            summary.stopReason = StopReason::EndToken;
            break;
        }
        ++summary.generatedTokens;
        onToken(next);
        if (cachedTokens.size() + 1 >= config.maxPositions) {
            summary.stopReason = StopReason::ContextFull;
            break;
        }
        m_decoder->forward(*m_pool, state, std::span(&next, 1), logits.data());
        cachedTokens.push_back(next);
    }
    summary.generationTime = Clock::now() - start;
    return summary;
}

} // namespace quelton::ml
