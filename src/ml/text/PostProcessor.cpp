#include "ml/text/PostProcessor.h"

#include <stdexcept>

namespace quelton::ml {

namespace {

int32_t tokenId(const nlohmann::json &pair)
{
    // BertProcessing / RobertaProcessing write ["[CLS]", 101].
    return pair.at(1).get<int32_t>();
}

} // namespace

std::unique_ptr<PostProcessor> PostProcessor::fromJson(const nlohmann::json &config, const Lookup &lookup)
{
    auto processor = std::make_unique<PostProcessor>();
    if (config.is_null()) {
        return processor;
    }
    const std::string type = config.value("type", "");
    if (type == "Sequence") {
        for (const auto &step : config.at("processors")) {
            auto inner = fromJson(step, lookup);
            processor->m_prefix.insert(processor->m_prefix.end(), inner->m_prefix.begin(),
                                       inner->m_prefix.end());
            processor->m_suffix.insert(processor->m_suffix.begin(), inner->m_suffix.begin(),
                                       inner->m_suffix.end());
        }
        return processor;
    }
    if (type == "BertProcessing" || type == "RobertaProcessing") {
        processor->m_prefix = {tokenId(config.at("cls"))};
        processor->m_suffix = {tokenId(config.at("sep"))};
        return processor;
    }
    if (type == "ByteLevel") {
        return processor;
    }
    if (type == "TemplateProcessing") {
        const auto &special = config.value("special_tokens", nlohmann::json::object());
        bool afterSequence = false;
        for (const auto &piece : config.at("single")) {
            if (piece.contains("Sequence")) {
                afterSequence = true;
                continue;
            }
            const std::string name = piece.at("SpecialToken").at("id").get<std::string>();
            std::vector<int32_t> ids;
            if (special.contains(name)) {
                ids = special.at(name).at("ids").get<std::vector<int32_t>>();
            } else if (auto id = lookup(name)) {
                ids = {*id};
            } else {
                throw std::runtime_error("post-processor token \"" + name + "\" is not in the vocabulary");
            }
            auto &target = afterSequence ? processor->m_suffix : processor->m_prefix;
            target.insert(target.end(), ids.begin(), ids.end());
        }
        return processor;
    }
    throw std::runtime_error("unsupported post_processor \"" + type + "\" in tokenizer.json");
}

std::vector<int32_t> PostProcessor::apply(const std::vector<int32_t> &ids) const
{
    std::vector<int32_t> out;
    out.reserve(ids.size() + m_prefix.size() + m_suffix.size());
    out.insert(out.end(), m_prefix.begin(), m_prefix.end());
    out.insert(out.end(), ids.begin(), ids.end());
    out.insert(out.end(), m_suffix.begin(), m_suffix.end());
    return out;
}

} // namespace quelton::ml
