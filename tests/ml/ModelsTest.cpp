// Decoder logits and encoder hidden states against the NumPy float64 reference
// of make_models.py, for every weight format the hub's files come in.
#include "MlTestSupport.h"

#include "ml/MlError.h"
#include "ml/models/DecoderModel.h"
#include "ml/models/EncoderModel.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace quelton::ml;
using quelton::ml::test::fixtureModels;
using quelton::ml::test::kModelTolerance;
using quelton::ml::test::kQuantisedGenerationTolerance;
using quelton::ml::test::normalisedError;

namespace {

struct Reference
{
    std::vector<int32_t> tokens;
    std::vector<float> values; // logits or hidden states, one row per token
};

Reference reference(const std::string &model, const char *valuesName)
{
    const auto file = SafeTensorsFile::open(fixtureModels() / model / "reference.safetensors");
    return {test::ints(file->tensors().at("tokens")), test::floats(file->tensors().at(valuesName))};
}

std::span<const float> rows(const std::vector<float> &values, size_t width, size_t first, size_t count)
{
    return std::span<const float>(values).subspan(first * width, count * width);
}

const char *const kDecoders[] = {"qwen3-bf16", "qwen2-q4", "llama-q8", "llama-f16"};

} // namespace

TEST(DecoderModelTest, promptLogitsMatchReferenceInEveryStepSize)
{
    for (const char *name : kDecoders) {
        const auto model = DecoderModel::loadFolder(fixtureModels() / name);
        const auto ref = reference(name, "logits");
        const size_t vocab = model->config().vocabSize;
        for (size_t threads : {1, 4})
            for (size_t step : {size_t(512), size_t(16), size_t(5)}) {
                SCOPED_TRACE(std::string(name) + ", " + std::to_string(threads) + " threads, step " +
                             std::to_string(step));
                ThreadPool pool(threads);
                DecoderState state(*model);
                std::vector<float> logits(ref.tokens.size() * vocab);
                for (size_t first = 0; first < ref.tokens.size(); first += step) {
                    const size_t count = std::min(step, ref.tokens.size() - first);
                    model->forward(pool, state, std::span(ref.tokens).subspan(first, count),
                                   logits.data() + first * vocab, true);
                }
                EXPECT_EQ(state.length(), ref.tokens.size());
                EXPECT_LE(normalisedError(logits, ref.values), kModelTolerance);
            }
    }
}

TEST(DecoderModelTest, tokenByTokenGenerationMatchesReference)
{
    for (const char *name : kDecoders) {
        SCOPED_TRACE(name);
        const auto model = DecoderModel::loadFolder(fixtureModels() / name);
        const auto ref = reference(name, "logits");
        const size_t vocab = model->config().vocabSize;
        // Single tokens take the integer product for quantised weights, which
        // rounds the layer inputs to int16 per group of 64.
        const bool quantised = std::string(name).find("-q") != std::string::npos;
        const double tolerance = quantised ? kQuantisedGenerationTolerance : kModelTolerance;
        ThreadPool pool(3);
        DecoderState state(*model);
        std::vector<float> logits(vocab);
        const size_t prompt = 20;
        model->forward(pool, state, std::span(ref.tokens).first(prompt), logits.data());
        EXPECT_LE(normalisedError(logits, rows(ref.values, vocab, prompt - 1, 1)), tolerance);
        for (size_t t = prompt; t < ref.tokens.size(); ++t) {
            model->forward(pool, state, std::span(ref.tokens).subspan(t, 1), logits.data());
            ASSERT_LE(normalisedError(logits, rows(ref.values, vocab, t, 1)), tolerance) << "position " << t;
        }
        // A shorter common prefix is reused: the rest is recomputed from there.
        state.truncate(11);
        model->forward(pool, state, std::span(ref.tokens).subspan(11, 4), logits.data());
        EXPECT_LE(normalisedError(logits, rows(ref.values, vocab, 14, 1)), tolerance);
    }
}

TEST(DecoderModelTest, generationOverALongCacheMatchesOnePromptPass)
{
    // A generated token reads the cache in blocks of 64 positions and merges
    // them; a prompt pass attends over all positions at once. 150 positions
    // span three blocks, the last one partly filled.
    for (const char *name : {"qwen3-bf16", "llama-f16"}) {
        SCOPED_TRACE(name);
        const auto model = DecoderModel::loadFolder(fixtureModels() / name);
        const auto ref = reference(name, "logits");
        const size_t vocab = model->config().vocabSize;
        std::vector<int32_t> tokens(150);
        for (size_t i = 0; i < tokens.size(); ++i)
            tokens[i] = ref.tokens[(i * 7) % ref.tokens.size()];
        ThreadPool pool(3);
        std::vector<float> expected(vocab), actual(vocab);
        DecoderState whole(*model);
        model->forward(pool, whole, tokens, expected.data());
        DecoderState stepped(*model);
        model->forward(pool, stepped, std::span(tokens).first(20), actual.data());
        for (size_t t = 20; t < tokens.size(); ++t)
            model->forward(pool, stepped, std::span(tokens).subspan(t, 1), actual.data());
        EXPECT_LE(normalisedError(actual, expected), kModelTolerance);
    }
}

TEST(DecoderModelTest, refusesTokensOutsideTheVocabulary)
{
    const auto model = DecoderModel::loadFolder(fixtureModels() / "llama-f16");
    ThreadPool pool(1);
    DecoderState state(*model);
    std::vector<float> logits(model->config().vocabSize);
    const int32_t bad[] = {1, 200};
    EXPECT_THROW(model->forward(pool, state, bad, logits.data()), MlError);
    EXPECT_EQ(state.length(), 0u);
}

TEST(DecoderModelTest, refusesUnsupportedOrInconsistentConfigs)
{
    struct Case
    {
        const char *name;
        std::function<void(nlohmann::json &)> edit;
        MlErrorCode code;
        const char *messagePart;
    };
    const Case cases[] = {
        {"3-bit", [](auto &c) { c["quantization"]["bits"] = 3; }, MlErrorCode::UnsupportedModel, "3-bit"},
        {"group 32", [](auto &c) { c["quantization"]["group_size"] = 32; }, MlErrorCode::UnsupportedModel,
         "group size 32"},
        {"other mode", [](auto &c) { c["quantization"]["mode"] = "mxfp4"; }, MlErrorCode::UnsupportedModel,
         "mode"},
        {"other architecture", [](auto &c) { c["model_type"] = "gemma"; }, MlErrorCode::UnsupportedModel,
         "gemma"},
        {"yarn rope",
         [](auto &c) {
             c["rope_scaling"] = {{"rope_type", "yarn"}, {"factor", 4.0}};
         },
         MlErrorCode::UnsupportedModel, "yarn"},
        {"wrong hidden size", [](auto &c) { c["hidden_size"] = 64; }, MlErrorCode::InvalidModelFile, "shape"},
        {"more layers than stored", [](auto &c) { c["num_hidden_layers"] = 3; },
         MlErrorCode::InvalidModelFile, "model.layers.2."},
        {"heads not a multiple", [](auto &c) { c["num_key_value_heads"] = 3; }, MlErrorCode::InvalidModelFile,
         "multiple"},
    };
    const auto source = fixtureModels() / "qwen2-q4";
    const auto folder = std::filesystem::path(quelton::test::scratchDir().toStdString()) / "edited";
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(source / "model.safetensors", folder / "model.safetensors",
                               std::filesystem::copy_options::overwrite_existing);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::ifstream in(source / "config.json");
        auto config = nlohmann::json::parse(in);
        c.edit(config);
        std::ofstream(folder / "config.json") << config.dump();
        try {
            DecoderModel::loadFolder(folder);
            ADD_FAILURE() << "accepted";
        } catch (const MlError &error) {
            EXPECT_EQ(error.code(), c.code) << error.what();
            EXPECT_NE(std::string(error.what()).find(c.messagePart), std::string::npos) << error.what();
        }
    }
}

TEST(DecoderModelTest, llama3RopeScalingBandsFrequencies)
{
    DecoderConfig config;
    config.headDim = 128;
    config.ropeTheta = 500000;
    config.ropeScaling = DecoderConfig::RopeScaling::Llama3;
    config.ropeFactor = 32;
    config.ropeOriginalMaxPositions = 8192;
    const auto scaled = config.ropeInverseFrequencies();
    config.ropeScaling = DecoderConfig::RopeScaling::None;
    const auto plain = config.ropeInverseFrequencies();
    EXPECT_DOUBLE_EQ(scaled.front(), plain.front());    // short wavelengths kept
    EXPECT_DOUBLE_EQ(scaled.back(), plain.back() / 32); // long wavelengths divided by the factor
}

TEST(EncoderModelTest, tokenVectorsMatchReference)
{
    for (const char *name : {"bert-f32", "xlmr-f16"}) {
        SCOPED_TRACE(name);
        const auto model = EncoderModel::loadFolder(fixtureModels() / name);
        const auto ref = reference(name, "hidden");
        ThreadPool pool(4);
        EncoderState state;
        const auto hidden = model->forward(pool, state, ref.tokens);
        EXPECT_LE(normalisedError(hidden, ref.values), kModelTolerance);
        // A second text on the same state gives the same answer.
        const auto again = model->forward(pool, state, ref.tokens);
        EXPECT_EQ(again, hidden);
    }
}

TEST(EncoderModelTest, refusesTextsLongerThanThePositionTable)
{
    const auto model = EncoderModel::loadFolder(fixtureModels() / "xlmr-f16");
    EXPECT_EQ(model->config().maxTokens(), 28u); // 30 positions, numbered from padding id + 1
    ThreadPool pool(1);
    EncoderState state;
    std::vector<int32_t> tokens(29, 5);
    EXPECT_THROW(model->forward(pool, state, tokens), MlError);
}
