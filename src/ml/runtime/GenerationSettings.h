#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quelton::ml {

// How one generation samples and how far it runs. The defaults are the ones of
// the app's plain generation (the chat's Ask AI sessions clear maxTokens).
struct GenerationSettings
{
    std::optional<size_t> maxTokens = 512; // none: until an end token
    float temperature = 0.6f;              // 0: greedy
    float topP = 1.0f;                     // 1: off
    size_t topK = 0;                       // 0: off
    float minP = 0.0f;                     // 0: off
    // Penalties over the last `…ContextSize` tokens (prompt and generated).
    std::optional<float> repetitionPenalty; // divides positive / multiplies negative logits
    size_t repetitionContextSize = 20;
    std::optional<float> presencePenalty; // subtracted once per distinct token
    size_t presenceContextSize = 20;
    std::optional<float> frequencyPenalty; // subtracted once per occurrence
    size_t frequencyContextSize = 20;
    size_t prefillStepSize = 512; // prompt tokens per forward pass
    std::optional<uint64_t> seed; // none: a fresh random seed
};

} // namespace quelton::ml
