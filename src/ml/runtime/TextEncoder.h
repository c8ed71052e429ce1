#pragma once

#include "ml/kernels/ThreadPool.h"
#include "ml/models/EncoderModel.h"
#include "ml/text/Tokenizer.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace quelton::ml {

// Per-token vectors of the last layer of a BERT / XLM-R sentence-embedding
// model (multilingual-e5, MiniLM) for one text. The caller pools them (the
// index averages and normalises).
//
// Threads: every member may be called from any thread; texts are encoded one
// at a time per encoder (an internal lock), each on all threads of its pool.
class TextEncoder
{
public:
    struct TokenVectors
    {
        size_t tokenCount = 0;
        size_t dimension = 0;
        std::vector<float> values; // tokenCount × dimension, row-major
    };

    // Loads tokenizer.json and the model of a folder; throws MlError or the
    // tokenizer's std::runtime_error.
    static std::unique_ptr<TextEncoder> load(const std::filesystem::path &folder, size_t threads = 0);

    size_t dimension() const { return m_model->config().hiddenSize; }

    // Tokenises with the model's special tokens; a text longer than the model's
    // limit keeps its first tokens and the closing special token.
    TokenVectors encode(std::string_view text);

private:
    TextEncoder() = default;
    std::unique_ptr<Tokenizer> m_tokenizer;
    std::shared_ptr<const EncoderModel> m_model;
    std::unique_ptr<ThreadPool> m_pool;
    std::mutex m_mutex; // one text at a time; guards m_state
    EncoderState m_state;
};

} // namespace quelton::ml
