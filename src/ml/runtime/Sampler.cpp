#include "ml/runtime/Sampler.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace quelton::ml {

Sampler::Sampler(const GenerationSettings &settings)
    : m_settings(settings), m_random(settings.seed ? *settings.seed : std::random_device{}())
{}

void Sampler::applyPenalties(std::span<float> logits, std::span<const int32_t> history) const
{
    auto tail = [&](size_t size) { return history.subspan(history.size() - std::min(size, history.size())); };
    auto valid = [&](int32_t token) { return token >= 0 && size_t(token) < logits.size(); };
    if (m_settings.repetitionPenalty && *m_settings.repetitionPenalty != 1.0f) {
        const float penalty = *m_settings.repetitionPenalty;
        std::vector<int32_t> seen;
        for (int32_t token : tail(m_settings.repetitionContextSize))
            if (valid(token) && std::find(seen.begin(), seen.end(), token) == seen.end()) {
                seen.push_back(token);
                float &logit = logits[size_t(token)];
                logit = logit > 0 ? logit / penalty : logit * penalty;
            }
    }
    if (m_settings.presencePenalty && *m_settings.presencePenalty != 0.0f) {
        std::vector<int32_t> seen;
        for (int32_t token : tail(m_settings.presenceContextSize))
            if (valid(token) && std::find(seen.begin(), seen.end(), token) == seen.end()) {
                seen.push_back(token);
                logits[size_t(token)] -= *m_settings.presencePenalty;
            }
    }
    if (m_settings.frequencyPenalty && *m_settings.frequencyPenalty != 0.0f)
        for (int32_t token : tail(m_settings.frequencyContextSize))
            if (valid(token))
                logits[size_t(token)] -= *m_settings.frequencyPenalty;
}

int32_t Sampler::sample(std::span<float> logits, std::span<const int32_t> history)
{
    applyPenalties(logits, history);
    const size_t vocab = logits.size();
    if (m_settings.temperature <= 0.0f || m_settings.topK == 1) {
        size_t best = 0;
        for (size_t i = 1; i < vocab; ++i)
            if (logits[i] > logits[best])
                best = i;
        return int32_t(best);
    }
    // Probabilities at this temperature (NaN logits count as impossible).
    const float inverseTemperature = 1.0f / m_settings.temperature;
    float maximum = -INFINITY;
    for (float logit : logits)
        if (!std::isnan(logit))
            maximum = std::max(maximum, logit);
    double total = 0;
    for (float &logit : logits) {
        logit = std::isnan(logit) ? 0.0f : std::exp((logit - maximum) * inverseTemperature);
        total += logit;
    }
    const float topProbability = float(1.0 / total); // the best token's probability

    m_candidates.clear();
    const float minimum = m_settings.minP > 0 ? m_settings.minP * topProbability : 0.0f;
    for (size_t i = 0; i < vocab; ++i) {
        const float probability = float(logits[i] / total);
        if (probability > 0 && probability >= minimum)
            m_candidates.emplace_back(probability, int32_t(i));
    }
    if (m_candidates.empty())
        return 0;
    auto byProbability = [](const auto &a, const auto &b) {
        return a.first > b.first || (a.first == b.first && a.second < b.second);
    };
    const bool useTopK = m_settings.topK > 0 && m_settings.topK < m_candidates.size();
    const bool useTopP = m_settings.topP > 0.0f && m_settings.topP < 1.0f;
    if (useTopK) {
        std::partial_sort(m_candidates.begin(), m_candidates.begin() + ptrdiff_t(m_settings.topK),
                          m_candidates.end(), byProbability);
        m_candidates.resize(m_settings.topK);
    }
    if (useTopP) {
        if (!useTopK)
            std::sort(m_candidates.begin(), m_candidates.end(), byProbability);
        double mass = 0;
        size_t keep = 0;
        while (keep < m_candidates.size() && mass < m_settings.topP)
            mass += m_candidates[keep++].first;
        m_candidates.resize(std::max<size_t>(keep, 1));
    }
    double sum = 0;
    for (const auto &candidate : m_candidates)
        sum += candidate.first;
    std::uniform_real_distribution<double> uniform(0.0, sum);
    double point = uniform(m_random);
    for (const auto &candidate : m_candidates) {
        point -= candidate.first;
        if (point <= 0)
            return candidate.second;
    }
    return m_candidates.back().second;
}

} // namespace quelton::ml
