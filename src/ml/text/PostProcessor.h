#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quelton::ml {

// The "post_processor" of a tokenizer.json, reduced to what a single sequence needs: the
// special tokens that TemplateProcessing, BertProcessing or RobertaProcessing put around
// the ids when special tokens are asked for. ByteLevel adds nothing.
//
// Threads: immutable after construction.
class PostProcessor
{
public:
    using Lookup = std::function<std::optional<int32_t>(const std::string &)>;

    // `config` may be null. `lookup` resolves token texts to ids.
    static std::unique_ptr<PostProcessor> fromJson(const nlohmann::json &config, const Lookup &lookup);

    std::vector<int32_t> apply(const std::vector<int32_t> &ids) const;

private:
    std::vector<int32_t> m_prefix, m_suffix;
};

} // namespace quelton::ml
