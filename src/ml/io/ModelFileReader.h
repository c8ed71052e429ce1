#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quelton::ml {

// Reads the small text files of a model folder (config.json, tokenizer.json,
// tokenizer_config.json, chat_template.jinja, shard indexes). Model folders come from
// repositories anyone can publish, so every file is untrusted: only regular files are
// opened (a FIFO would block the loader, /dev/zero would never end), each has a size cap,
// JSON nesting is bounded, and every fault is an MlError naming the file.
//
// Threads: stateless; call from any thread.
class ModelFileReader
{
public:
    // Larger than any real tokenizer.json (about 11 MB for a 150k vocabulary, about 35 MB
    // for a 256k one), far below what would strain memory.
    static constexpr size_t kMaxTextBytes = 64u << 20;
    // Real files nest about six levels deep.
    static constexpr int kMaxJsonDepth = 64;

    // The file's bytes. A missing file is std::nullopt unless `required`, then
    // MlError(FileUnreadable); a file that is not regular or exceeds `maxBytes` is
    // MlError(InvalidModelFile).
    static std::optional<std::string> readText(const std::filesystem::path &path, bool required,
                                               size_t maxBytes = kMaxTextBytes);

    // Parses JSON text; MlError(InvalidModelFile) naming `fileName` when it is not valid JSON or
    // nests deeper than kMaxJsonDepth.
    static nlohmann::json parseJson(const std::string &text, const std::string &fileName);

    // MlError(InvalidModelFile) when a parsed document nests deeper than kMaxJsonDepth; for
    // documents that did not come through parseJson. Iterative.
    static void checkDepth(const nlohmann::json &document, const std::string &fileName);

    // readText + parseJson; a missing optional file is JSON null.
    static nlohmann::json readJson(const std::filesystem::path &path, bool required);
};

} // namespace quelton::ml
