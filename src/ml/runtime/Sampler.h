#pragma once

#include "ml/runtime/GenerationSettings.h"

#include <cstdint>
#include <random>
#include <span>
#include <vector>

namespace quelton::ml {

// Picks the next token from logits with the penalties, temperature, top-k,
// top-p and min-p of GenerationSettings, in that order. One per generation;
// not thread-safe.
class Sampler
{
public:
    explicit Sampler(const GenerationSettings &settings);

    // `history` is every token so far (prompt and generated); only its tail is used.
    // `logits` is modified (penalties, scaling).
    int32_t sample(std::span<float> logits, std::span<const int32_t> history);

private:
    void applyPenalties(std::span<float> logits, std::span<const int32_t> history) const;

    GenerationSettings m_settings;
    std::mt19937_64 m_random;
    std::vector<std::pair<float, int32_t>> m_candidates;
};

} // namespace quelton::ml
