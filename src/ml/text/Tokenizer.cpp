#include "ml/text/Tokenizer.h"

#include "ml/MlError.h"
#include "ml/io/ModelFileReader.h"
#include "ml/text/AddedVocabulary.h"
#include "ml/text/ChatTemplate.h"
#include "ml/text/Normalizer.h"
#include "ml/text/PostProcessor.h"
#include "ml/text/PreTokenizer.h"
#include "ml/text/TokenDecoder.h"
#include "ml/text/TokenizerModel.h"
#include "ml/text/Utf8.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quelton::ml {

struct Tokenizer::Impl
{
    std::unique_ptr<Normalizer> normalizer;
    std::unique_ptr<PreTokenizer> preTokenizer;
    std::unique_ptr<TokenizerModel> model;
    std::unique_ptr<PostProcessor> postProcessor;
    std::unique_ptr<TokenDecoder> decoder;
    AddedVocabulary added;

    std::optional<std::string> bos, eos, unk, pad;
    std::vector<int32_t> extraEos;
    std::optional<ChatTemplate> chatTemplate;
    std::optional<ChatTemplate> toolChatTemplate; // a named "tool_use" template, when the config has one

    std::optional<int32_t> idOf(std::string_view token) const
    {
        if (auto id = added.idOf(token))
            return id;
        return model->tokenToId(token);
    }
    std::optional<std::string> tokenOf(int32_t id) const
    {
        if (const auto *t = added.byId(id))
            return t->content;
        return model->idToToken(id);
    }

    void encodeSegment(const std::string &text, bool firstSegment, std::vector<int32_t> &ids) const
    {
        const std::string normalized = normalizer ? normalizer->normalize(text) : text;
        for (const auto &segment : added.split(normalized, true)) {
            if (segment.id) {
                ids.push_back(*segment.id);
                firstSegment = false;
                continue;
            }
            std::vector<std::string> words{segment.text};
            if (preTokenizer)
                preTokenizer->split(words, firstSegment);
            for (const auto &word : words)
                model->tokenize(word, ids);
            firstSegment = false;
        }
    }
};

namespace {

// A special token in tokenizer_config.json: a string or an {"content": …} object.
std::optional<std::string> tokenText(const nlohmann::json &config, const char *key)
{
    if (!config.is_object() || !config.contains(key))
        return std::nullopt;
    const auto &value = config.at(key);
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_object() && value.contains("content") && value.at("content").is_string()) {
        return value.at("content").get<std::string>();
    }
    return std::nullopt;
}

} // namespace

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : d(std::move(impl)) {}
Tokenizer::~Tokenizer() = default;

std::unique_ptr<Tokenizer> Tokenizer::load(const std::filesystem::path &modelDir)
{
    const nlohmann::json tokenizerJson = ModelFileReader::readJson(modelDir / "tokenizer.json", true);
    const nlohmann::json config = ModelFileReader::readJson(modelDir / "tokenizer_config.json", false);
    const nlohmann::json generation = ModelFileReader::readJson(modelDir / "generation_config.json", false);
    const auto templateText = ModelFileReader::readText(modelDir / "chat_template.jinja", false);
    return fromJson(tokenizerJson, config, generation, templateText.value_or(std::string()));
}

std::unique_ptr<Tokenizer> Tokenizer::fromJson(const nlohmann::json &tokenizerJson,
                                               const nlohmann::json &tokenizerConfig,
                                               const nlohmann::json &generationConfig,
                                               const std::string &chatTemplateOverride)
{
    try {
        ModelFileReader::checkDepth(tokenizerJson, "tokenizer.json");
        ModelFileReader::checkDepth(tokenizerConfig, "tokenizer_config.json");
        ModelFileReader::checkDepth(generationConfig, "generation_config.json");
        return build(tokenizerJson, tokenizerConfig, generationConfig, chatTemplateOverride);
    } catch (const MlError &) {
        throw;
    } catch (const ChatTemplateError &e) {
        throw MlError(MlErrorCode::InvalidModelFile,
                      std::string("The chat template does not compile: ") + e.what());
    } catch (const nlohmann::json::exception &e) {
        throw MlError(MlErrorCode::InvalidModelFile,
                      std::string("A tokenizer file is malformed: ") + e.what());
    } catch (const std::runtime_error &e) {
        throw MlError(MlErrorCode::InvalidModelFile, e.what());
    }
}

std::unique_ptr<Tokenizer> Tokenizer::build(const nlohmann::json &tokenizerJson,
                                            const nlohmann::json &tokenizerConfig,
                                            const nlohmann::json &generationConfig,
                                            const std::string &chatTemplateOverride)
{
    auto d = std::make_unique<Impl>();
    try {
        if (!tokenizerJson.is_object() || !tokenizerJson.contains("model")) {
            throw std::runtime_error("tokenizer.json has no model");
        }
        d->model = TokenizerModel::fromJson(tokenizerJson.at("model"));
        d->normalizer = Normalizer::fromJson(tokenizerJson.value("normalizer", nlohmann::json()));
        d->preTokenizer = PreTokenizer::fromJson(tokenizerJson.value("pre_tokenizer", nlohmann::json()));
        d->decoder = TokenDecoder::fromJson(tokenizerJson.value("decoder", nlohmann::json()));
        d->added = AddedVocabulary(tokenizerJson.value("added_tokens", nlohmann::json::array()));
        const Impl *impl = d.get();
        d->postProcessor = PostProcessor::fromJson(tokenizerJson.value("post_processor", nlohmann::json()),
                                                   [impl](const std::string &t) { return impl->idOf(t); });
    } catch (const nlohmann::json::exception &e) {
        throw std::runtime_error(std::string("tokenizer.json is malformed: ") + e.what());
    }

    d->bos = tokenText(tokenizerConfig, "bos_token");
    d->eos = tokenText(tokenizerConfig, "eos_token");
    d->unk = tokenText(tokenizerConfig, "unk_token");
    d->pad = tokenText(tokenizerConfig, "pad_token");
    if (!d->unk) {
        // WordPiece and BPE name their unknown token in the model.
        const auto &model = tokenizerJson.at("model");
        if (model.contains("unk_token") && model.at("unk_token").is_string()) {
            d->unk = model.at("unk_token").get<std::string>();
        } else if (model.contains("unk_id") && model.at("unk_id").is_number_integer()) {
            d->unk = d->tokenOf(model.at("unk_id").get<int32_t>());
        }
    }

    if (generationConfig.is_object() && generationConfig.contains("eos_token_id")) {
        const auto &value = generationConfig.at("eos_token_id");
        if (value.is_number_integer())
            d->extraEos.push_back(value.get<int32_t>());
        if (value.is_array()) {
            for (const auto &v : value) {
                if (v.is_number_integer())
                    d->extraEos.push_back(v.get<int32_t>());
            }
        }
    }

    std::string templateText = chatTemplateOverride;
    std::string toolTemplateText;
    if (templateText.empty() && tokenizerConfig.is_object() && tokenizerConfig.contains("chat_template")) {
        const auto &value = tokenizerConfig.at("chat_template");
        if (value.is_string()) {
            templateText = value.get<std::string>();
        } else if (value.is_array()) {
            for (const auto &entry : value) {
                if (!entry.is_object())
                    throw std::runtime_error("tokenizer_config.json: a chat_template entry is not an object");
                const std::string name = entry.value("name", "");
                if (name == "default")
                    templateText = entry.value("template", "");
                if (name == "tool_use")
                    toolTemplateText = entry.value("template", "");
            }
        }
    }
    if (!templateText.empty())
        d->chatTemplate = ChatTemplate::compile(templateText);
    if (!toolTemplateText.empty())
        d->toolChatTemplate = ChatTemplate::compile(toolTemplateText);
    return std::unique_ptr<Tokenizer>(new Tokenizer(std::move(d)));
}

std::vector<int32_t> Tokenizer::encode(std::string_view text, bool addSpecialTokens) const
{
    const std::string clean = utf8::sanitize(text);
    std::vector<int32_t> ids;
    bool first = true;
    for (const auto &segment : d->added.split(clean, false)) {
        if (segment.id) {
            ids.push_back(*segment.id);
        } else {
            d->encodeSegment(segment.text, first, ids);
        }
        first = false;
    }
    return addSpecialTokens ? d->postProcessor->apply(ids) : ids;
}

std::string Tokenizer::decode(std::span<const int32_t> ids, bool skipSpecialTokens) const
{
    std::string bytes;
    size_t index = 0;
    for (int32_t id : ids) {
        if (skipSpecialTokens && isSpecial(id))
            continue;
        const auto token = d->tokenOf(id);
        if (!token)
            continue;
        bytes += d->decoder->piece(*token, index++);
    }
    return d->decoder->finish(utf8::sanitize(bytes));
}

std::string Tokenizer::tokenBytes(int32_t id, bool first) const
{
    const auto token = d->tokenOf(id);
    return token ? d->decoder->piece(*token, first ? 0 : 1) : std::string();
}

std::optional<int32_t> Tokenizer::tokenToId(std::string_view token) const
{
    return d->idOf(token);
}

std::optional<std::string> Tokenizer::idToToken(int32_t id) const
{
    return d->tokenOf(id);
}

int32_t Tokenizer::vocabSize() const
{
    return std::max(d->model->size(), d->added.maxId() + 1);
}

bool Tokenizer::isSpecial(int32_t id) const
{
    const auto *t = d->added.byId(id);
    return t && t->special;
}

std::optional<int32_t> Tokenizer::bosTokenId() const
{
    return d->bos ? d->idOf(*d->bos) : std::nullopt;
}
std::optional<int32_t> Tokenizer::eosTokenId() const
{
    return d->eos ? d->idOf(*d->eos) : std::nullopt;
}
std::optional<int32_t> Tokenizer::unkTokenId() const
{
    return d->unk ? d->idOf(*d->unk) : std::nullopt;
}
std::optional<int32_t> Tokenizer::padTokenId() const
{
    return d->pad ? d->idOf(*d->pad) : std::nullopt;
}
std::optional<std::string> Tokenizer::bosToken() const
{
    return d->bos;
}
std::optional<std::string> Tokenizer::eosToken() const
{
    return d->eos;
}
std::optional<std::string> Tokenizer::unkToken() const
{
    return d->unk;
}

std::vector<int32_t> Tokenizer::eosTokenIds() const
{
    std::vector<int32_t> ids;
    auto add = [&](std::optional<int32_t> id) {
        if (id && std::find(ids.begin(), ids.end(), *id) == ids.end())
            ids.push_back(*id);
    };
    add(eosTokenId());
    for (int32_t id : d->extraEos)
        add(id);
    for (const char *name : {"<|im_end|>", "<|eot_id|>", "<|eom_id|>", "<|end_of_text|>", "<|endoftext|>"}) {
        if (const auto id = d->added.idOf(name))
            add(id);
    }
    return ids;
}

bool Tokenizer::hasChatTemplate() const
{
    return d->chatTemplate.has_value();
}

std::string Tokenizer::applyChatTemplate(const Json &messages, const Json &tools, bool addGenerationPrompt,
                                         const Json &extraContext) const
{
    const bool withTools = tools.is_array() && !tools.empty();
    const ChatTemplate *chosen = withTools && d->toolChatTemplate ? &*d->toolChatTemplate
                                 : d->chatTemplate                ? &*d->chatTemplate
                                                                  : nullptr;
    if (!chosen) {
        throw std::runtime_error("this model has no chat template");
    }
    Json context = Json::object();
    context["messages"] = messages;
    context["tools"] = withTools ? tools : Json();
    context["add_generation_prompt"] = addGenerationPrompt;
    if (d->bos)
        context["bos_token"] = *d->bos;
    if (d->eos)
        context["eos_token"] = *d->eos;
    if (d->unk)
        context["unk_token"] = *d->unk;
    if (d->pad)
        context["pad_token"] = *d->pad;
    if (extraContext.is_object()) {
        for (const auto &[key, value] : extraContext.items())
            context[key] = value;
    }
    return chosen->render(context);
}

std::vector<int32_t> Tokenizer::encodeChat(const Json &messages, const Json &tools, bool addGenerationPrompt,
                                           const Json &extraContext) const
{
    return encode(applyChatTemplate(messages, tools, addGenerationPrompt, extraContext), false);
}

} // namespace quelton::ml
