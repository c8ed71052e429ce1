#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quelton::ml {

class ChatTemplate;

// A tokenizer built from a model folder's own files: "tokenizer.json" (normalizer,
// pre-tokenizer, model, post-processor, decoder, added tokens), "tokenizer_config.json"
// (special tokens, chat template) and, when present, "chat_template.jinja" and
// "generation_config.json" (extra end-of-sequence ids).
//
// Supported models: byte-level BPE (Qwen2/3, Llama 3, GPT-2 style), WordPiece (BERT) and
// Unigram (XLM-R / SentencePiece conversions).
//
// JSON values are nlohmann::ordered_json so that tool schemas keep the key order the
// caller wrote (a plain nlohmann::json converts implicitly, with its keys sorted).
//
// Threads: load() may run on any thread. A loaded Tokenizer is immutable; every const
// member may be called from several threads at once.
class Tokenizer
{
public:
    using Json = nlohmann::ordered_json;

    // Throws MlError with a readable message when a file is missing (FileUnreadable), or is
    // not a regular file, too large, not valid JSON, nested too deeply, or describes a
    // component this tokenizer does not support (InvalidModelFile).
    static std::unique_ptr<Tokenizer> load(const std::filesystem::path &modelDir);

    // Builds a tokenizer from the parsed contents of the files (tests, in-memory use).
    // `tokenizerConfig` and `generationConfig` may be null; `chatTemplateOverride`, when
    // not empty, replaces the template of the config. Throws MlError(InvalidModelFile).
    static std::unique_ptr<Tokenizer> fromJson(const nlohmann::json &tokenizerJson,
                                               const nlohmann::json &tokenizerConfig = {},
                                               const nlohmann::json &generationConfig = {},
                                               const std::string &chatTemplateOverride = {});

    ~Tokenizer();
    Tokenizer(const Tokenizer &) = delete;
    Tokenizer &operator=(const Tokenizer &) = delete;

    // Text (UTF-8; invalid bytes are replaced by U+FFFD) to token ids. With
    // `addSpecialTokens` the post-processor adds its tokens (e.g. [CLS] … [SEP], <s> … </s>,
    // <|begin_of_text|>).
    std::vector<int32_t> encode(std::string_view text, bool addSpecialTokens) const;

    // Token ids to text. Unknown ids are skipped. With `skipSpecialTokens` special added
    // tokens are left out.
    std::string decode(std::span<const int32_t> ids, bool skipSpecialTokens) const;

    std::optional<int32_t> tokenToId(std::string_view token) const;
    std::optional<std::string> idToToken(int32_t id) const;
    int32_t vocabSize() const;
    bool isSpecial(int32_t id) const;

    std::optional<int32_t> bosTokenId() const;
    std::optional<int32_t> eosTokenId() const;
    std::optional<int32_t> unkTokenId() const;
    std::optional<int32_t> padTokenId() const;
    std::optional<std::string> bosToken() const;
    std::optional<std::string> eosToken() const;
    std::optional<std::string> unkToken() const;

    // Every id that ends a generation: the eos token, the ids generation_config.json lists
    // as eos_token_id, and the end-of-turn tokens of the known chat formats (<|im_end|>,
    // <|eot_id|>, <|eom_id|>, <|end_of_text|>, <|endoftext|>) when they are in the vocabulary.
    std::vector<int32_t> eosTokenIds() const;

    bool hasChatTemplate() const;

    // Renders the chat template. `messages` is an array of {"role", "content", …}
    // (assistant messages may carry "tool_calls": [{"type": "function", "function":
    // {"name", "arguments"}}]); `tools` is null or an array of tool schemas
    // ({"type": "function", "function": {"name", "description", "parameters"}}).
    // `extraContext` keys (e.g. "enable_thinking": false) are added to the template's
    // variables. Throws ChatTemplateError on a template fault or a raise_exception().
    std::string applyChatTemplate(const Json &messages, const Json &tools, bool addGenerationPrompt,
                                  const Json &extraContext = {}) const;

    // applyChatTemplate + encode(…, false): the token ids of a prompt.
    std::vector<int32_t> encodeChat(const Json &messages, const Json &tools, bool addGenerationPrompt,
                                    const Json &extraContext = {}) const;

    // Raw bytes that a single token stands for (byte-level and byte-fallback tokens mapped
    // back to bytes, "▁" to a space for SentencePiece-style models); used by the
    // streaming detokenizer. `first` tells whether it is the first token of the text (a
    // SentencePiece decoder drops the leading space there).
    std::string tokenBytes(int32_t id, bool first) const;

    struct Impl;

private:
    explicit Tokenizer(std::unique_ptr<Impl> impl);
    static std::unique_ptr<Tokenizer> build(const nlohmann::json &tokenizerJson,
                                            const nlohmann::json &tokenizerConfig,
                                            const nlohmann::json &generationConfig,
                                            const std::string &chatTemplateOverride);
    std::unique_ptr<Impl> d;
};

} // namespace quelton::ml
