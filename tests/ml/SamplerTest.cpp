// Sampling settings: a table of logits, settings and the tokens they may yield.
#include "ml/runtime/Sampler.h"

#include <gtest/gtest.h>

#include <set>

using namespace quelton::ml;

TEST(SamplerTest, settingsRestrictTheTokensDrawn)
{
    const std::vector<float> logits{1.0f, 2.0f, 3.0f, 0.5f};
    struct Case
    {
        const char *name;
        GenerationSettings settings;
        std::vector<int32_t> history;
        std::set<int32_t> allowed;
    };
    auto with = [](auto edit) {
        GenerationSettings settings;
        settings.seed = 11;
        settings.temperature = 1.0f;
        edit(settings);
        return settings;
    };
    const Case cases[] = {
        {"greedy", with([](auto &s) { s.temperature = 0; }), {}, {2}},
        {"top-k 1 is greedy", with([](auto &s) { s.topK = 1; }), {}, {2}},
        {"top-k 2", with([](auto &s) { s.topK = 2; }), {}, {1, 2}},
        {"min-p keeps tokens within half of the best", with([](auto &s) { s.minP = 0.5f; }), {}, {2}},
        {"top-p stops once the mass is reached", with([](auto &s) { s.topP = 0.5f; }), {}, {2}},
        {"top-p 0.8 needs two tokens", with([](auto &s) { s.topP = 0.8f; }), {}, {1, 2}},
        {"repetition penalty divides a positive logit",
         with([](auto &s) {
             s.temperature = 0;
             s.repetitionPenalty = 100.0f;
         }),
         {2, 2},
         {1}},
        {"repetition penalty only looks at its context",
         with([](auto &s) {
             s.temperature = 0;
             s.repetitionPenalty = 100.0f;
             s.repetitionContextSize = 1;
         }),
         {2, 0},
         {2}},
        {"presence penalty once per token",
         with([](auto &s) {
             s.temperature = 0;
             s.presencePenalty = 0.5f; // 3 - 0.5 stays above 2; per occurrence it would not
         }),
         {2, 2, 2},
         {2}},
        {"frequency penalty per occurrence",
         with([](auto &s) {
             s.temperature = 0;
             s.frequencyPenalty = 1.5f;
         }),
         {2, 2},
         {1}},
        {"every token at full temperature", with([](auto &) {}), {}, {0, 1, 2, 3}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Sampler sampler(c.settings);
        std::set<int32_t> seen;
        for (int draw = 0; draw < 400; ++draw) {
            auto copy = logits;
            seen.insert(sampler.sample(copy, c.history));
        }
        EXPECT_EQ(seen, c.allowed);
    }
}

TEST(SamplerTest, aSeedRepeatsTheDraws)
{
    GenerationSettings settings;
    settings.seed = 99;
    settings.temperature = 1.5f;
    std::vector<float> logits(50);
    for (size_t i = 0; i < logits.size(); ++i)
        logits[i] = float(i % 7);
    auto draws = [&] {
        Sampler sampler(settings);
        std::vector<int32_t> out;
        for (int i = 0; i < 30; ++i) {
            auto copy = logits;
            out.push_back(sampler.sample(copy, out));
        }
        return out;
    };
    EXPECT_EQ(draws(), draws());
}
