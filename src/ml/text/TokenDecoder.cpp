#include "ml/text/TokenDecoder.h"

#include "ml/text/ByteLevel.h"

#include <stdexcept>

namespace quelton::ml {

namespace {

void replaceAll(std::string &text, const std::string &from, const std::string &to)
{
    if (from.empty())
        return;
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

// One step of a decoder chain, applied to one token.
class Step
{
public:
    virtual ~Step() = default;
    virtual std::string apply(std::string token, size_t index) const = 0;
    virtual std::string finish(std::string text) const { return text; }
};

class ByteLevelStep : public Step
{
public:
    std::string apply(std::string token, size_t) const override
    {
        return bytelevel::decode(token).value_or(token);
    }
};

class MetaspaceStep : public Step
{
public:
    MetaspaceStep(std::string replacement, bool dropLeadingSpace)
        : m_replacement(std::move(replacement)), m_drop(dropLeadingSpace)
    {}
    std::string apply(std::string token, size_t index) const override
    {
        replaceAll(token, m_replacement, " ");
        if (m_drop && index == 0 && !token.empty() && token.front() == ' ')
            token.erase(0, 1);
        return token;
    }

private:
    std::string m_replacement;
    bool m_drop;
};

class WordPieceStep : public Step
{
public:
    WordPieceStep(std::string prefix, bool cleanup) : m_prefix(std::move(prefix)), m_cleanup(cleanup) {}
    std::string apply(std::string token, size_t index) const override
    {
        if (index > 0) {
            if (token.starts_with(m_prefix))
                token.erase(0, m_prefix.size());
            else
                token.insert(token.begin(), ' ');
        }
        return token;
    }
    std::string finish(std::string text) const override
    {
        if (!m_cleanup)
            return text;
        static const std::pair<const char *, const char *> rules[] = {
            {" .", "."},   {" ?", "?"},     {" !", "!"},     {" ,", ","},
            {" ' ", "'"},  {" n't", "n't"}, {" 'm", "'m"},   {" do not", " don't"},
            {" 's", "'s"}, {" 've", "'ve"}, {" 're", "'re"},
        };
        for (const auto &[from, to] : rules)
            replaceAll(text, from, to);
        return text;
    }

private:
    std::string m_prefix;
    bool m_cleanup;
};

class ByteFallbackStep : public Step
{
public:
    std::string apply(std::string token, size_t) const override
    {
        if (token.size() == 6 && token.starts_with("<0x") && token.back() == '>') {
            const std::string hex = token.substr(3, 2);
            if (std::isxdigit(static_cast<unsigned char>(hex[0])) &&
                std::isxdigit(static_cast<unsigned char>(hex[1]))) {
                return std::string(1, static_cast<char>(std::stoi(hex, nullptr, 16)));
            }
        }
        return token;
    }
};

class ReplaceStep : public Step
{
public:
    ReplaceStep(std::string from, std::string to) : m_from(std::move(from)), m_to(std::move(to)) {}
    std::string apply(std::string token, size_t) const override
    {
        replaceAll(token, m_from, m_to);
        return token;
    }

private:
    std::string m_from, m_to;
};

// Strip removes characters at the start of the (fused) text; per token that is the first one.
class StripStep : public Step
{
public:
    StripStep(std::string content, size_t start, bool perToken)
        : m_content(std::move(content)), m_start(start), m_perToken(perToken)
    {}
    std::string apply(std::string token, size_t index) const override
    {
        if (!m_perToken && index > 0)
            return token;
        for (size_t i = 0; i < m_start && token.starts_with(m_content); ++i)
            token.erase(0, m_content.size());
        return token;
    }

private:
    std::string m_content;
    size_t m_start;
    bool m_perToken;
};

class BpeSuffixStep : public Step
{
public:
    explicit BpeSuffixStep(std::string suffix) : m_suffix(std::move(suffix)) {}
    std::string apply(std::string token, size_t) const override
    {
        replaceAll(token, m_suffix, " ");
        return token;
    }

private:
    std::string m_suffix;
};

class ChainDecoder : public TokenDecoder
{
public:
    std::string piece(const std::string &token, size_t index) const override
    {
        std::string current = token;
        for (const auto &step : steps)
            current = step->apply(std::move(current), index);
        return current;
    }
    std::string finish(std::string text) const override
    {
        for (const auto &step : steps)
            text = step->finish(std::move(text));
        return text;
    }
    std::vector<std::unique_ptr<Step>> steps;
    bool fused = false;
};

void addSteps(ChainDecoder &chain, const nlohmann::json &config)
{
    const std::string type = config.value("type", "");
    if (type == "Sequence") {
        for (const auto &step : config.at("decoders"))
            addSteps(chain, step);
    } else if (type == "ByteLevel") {
        chain.steps.push_back(std::make_unique<ByteLevelStep>());
    } else if (type == "Metaspace") {
        bool drop = config.value("add_prefix_space", true);
        if (config.contains("prepend_scheme"))
            drop = config.at("prepend_scheme").get<std::string>() != "never";
        chain.steps.push_back(std::make_unique<MetaspaceStep>(config.value("replacement", "\u2581"), drop));
    } else if (type == "WordPiece") {
        chain.steps.push_back(
            std::make_unique<WordPieceStep>(config.value("prefix", "##"), config.value("cleanup", true)));
    } else if (type == "ByteFallback") {
        chain.steps.push_back(std::make_unique<ByteFallbackStep>());
    } else if (type == "Fuse") {
        chain.fused = true;
    } else if (type == "Strip") {
        chain.steps.push_back(std::make_unique<StripStep>(config.value("content", " "),
                                                          config.value("start", 0), !chain.fused));
    } else if (type == "Replace") {
        const auto &pattern = config.at("pattern");
        if (!pattern.contains("String"))
            throw std::runtime_error("only string patterns are supported in a Replace decoder");
        chain.steps.push_back(std::make_unique<ReplaceStep>(pattern.at("String").get<std::string>(),
                                                            config.at("content").get<std::string>()));
    } else if (type == "BPEDecoder") {
        chain.steps.push_back(std::make_unique<BpeSuffixStep>(config.value("suffix", "</w>")));
    } else {
        throw std::runtime_error("unsupported decoder \"" + type + "\" in tokenizer.json");
    }
}

class JoinWithSpaces : public TokenDecoder
{
public:
    std::string piece(const std::string &token, size_t index) const override
    {
        return index == 0 ? token : " " + token;
    }
};

} // namespace

std::unique_ptr<TokenDecoder> TokenDecoder::fromJson(const nlohmann::json &config)
{
    if (config.is_null()) {
        return std::make_unique<JoinWithSpaces>();
    }
    auto chain = std::make_unique<ChainDecoder>();
    addSteps(*chain, config);
    return chain;
}

} // namespace quelton::ml
