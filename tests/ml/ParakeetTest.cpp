// The Parakeet TDT recogniser on a tiny random-weight model in the MLX layout,
// against the NumPy float64 reference of make_speech_models.py.
#include "MlTestSupport.h"

#include "ml/MlError.h"
#include "ml/speech/ParakeetRecognizer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

using namespace quelton::ml;
using quelton::ml::test::kModelTolerance;
using quelton::ml::test::normalisedError;
using quelton::ml::test::speechFixtures;

namespace fs = std::filesystem;

namespace {

struct Reference
{
    std::map<std::string, std::vector<float>> values;
    std::map<std::string, std::vector<int32_t>> ints;
};

const fs::path &modelFolder()
{
    static const fs::path folder = speechFixtures() / "parakeet-tdt-tiny";
    return folder;
}

Reference reference(const fs::path &folder = modelFolder())
{
    const auto file = SafeTensorsFile::open(folder / "reference.safetensors");
    Reference ref;
    for (const auto &[name, tensor] : file->tensors()) {
        if (tensor.dtype == DType::I32)
            ref.ints[name] = test::ints(tensor);
        else
            ref.values[name] = test::floats(tensor);
    }
    return ref;
}

fs::path scratchCopy(const std::string &name)
{
    const fs::path folder = fs::path(quelton::test::scratchDir().toStdString()) / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char *file : {"config.json", "model.safetensors"})
        fs::copy_file(modelFolder() / file, folder / file);
    return folder;
}

std::string readFile(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Rewrites model.safetensors with one tensor renamed or reshaped in its header.
void editHeader(const fs::path &folder, const std::function<void(nlohmann::json &)> &edit)
{
    std::string bytes = readFile(folder / "model.safetensors");
    uint64_t length;
    std::memcpy(&length, bytes.data(), 8);
    auto header = nlohmann::json::parse(bytes.substr(8, length));
    edit(header);
    std::string text = header.dump();
    text.resize(length, ' ');
    ASSERT_EQ(text.size(), length) << "edited header must keep its length";
    bytes.replace(8, length, text);
    writeFile(folder / "model.safetensors", bytes);
}

std::string loadError(const fs::path &folder)
{
    try {
        ParakeetRecognizer::load(folder);
    } catch (const MlError &error) {
        return error.what();
    }
    return "loaded";
}

} // namespace

// The f32 model of the hub, and a third-party build with 8-bit encoder linears and an f16 LSTM.
const char *const kModels[] = {"parakeet-tdt-tiny", "parakeet-tdt-tiny-8bit"};

TEST(ParakeetTest, encoderPredictionAndJointMatchReference)
{
    for (const char *name : kModels)
        for (size_t threads : {1, 5}) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(threads) + " threads");
            const auto model = ParakeetModel::loadFolder(speechFixtures() / name);
            const auto ref = reference(speechFixtures() / name);
            const auto &features = ref.values.at("features");
            const size_t frames = features.size() / model->config().featureCount;
            ThreadPool pool(threads);
            ParakeetState state;
            const auto encoded = model->encode(pool, state, features, frames);
            const size_t length = model->config().encodedLength(frames);
            ASSERT_EQ(encoded.size(), ref.values.at("encoded").size());
            EXPECT_LE(normalisedError(encoded, ref.values.at("encoded")), kModelTolerance);

            const auto prediction = model->predict(ref.ints.at("prefix"));
            EXPECT_LE(normalisedError(prediction, ref.values.at("prediction")), kModelTolerance);
            const auto joint = model->jointLogits(pool, state, ref.values.at("encoded"), length, prediction);
            EXPECT_LE(normalisedError(joint, ref.values.at("joint")), kModelTolerance);
        }
}

TEST(ParakeetTest, greedyTranscriptMatchesReferenceWithTimes)
{
    for (const char *name : kModels) {
        SCOPED_TRACE(name);
        auto recognizer = ParakeetRecognizer::load(speechFixtures() / name, {.threads = 3});
        const auto ref = reference(speechFixtures() / name);
        const auto result = recognizer->recognize(ref.values.at("audio"));
        const auto &ids = ref.ints.at("greedy_ids");
        const auto &frames = ref.ints.at("greedy_frames");
        const auto &durations = ref.ints.at("greedy_durations");
        ASSERT_EQ(result.tokens.size(), ids.size());
        const auto &vocabulary = recognizer->model().config().vocabulary;
        std::string text;
        for (size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE("token " + std::to_string(i));
            EXPECT_EQ(result.tokens[i].id, ids[i]);
            EXPECT_DOUBLE_EQ(result.tokens[i].start, frames[i] * 0.08);
            EXPECT_DOUBLE_EQ(result.tokens[i].end, (frames[i] + durations[i]) * 0.08);
            EXPECT_GT(result.tokens[i].confidence, 0.0f);
            EXPECT_LE(result.tokens[i].confidence, 1.0f);
            text += vocabulary[size_t(ids[i])];
        }
        // Word pieces that begin with U+2581 start words and read as blanks.
        EXPECT_EQ(result.text, text.substr(text.find_first_not_of(' '),
                                           text.find_last_not_of(' ') + 1 - text.find_first_not_of(' ')));
        for (const auto &word : result.words()) {
            EXPECT_FALSE(word.text.empty());
            EXPECT_NE(word.text.front(), ' ');
            EXPECT_LE(word.start, word.end);
        }
    }
}

TEST(ParakeetTest, tokensGroupIntoWordsAtLeadingBlanks)
{
    RecognitionResult result;
    result.tokens = {{1, " Hel", 0.0, 0.1, 0.5f},   {2, "lo", 0.1, 0.2, 1.0f}, {3, ",", 0.2, 0.2, 1.0f},
                     {4, " world", 0.3, 0.5, 0.8f}, {5, ".", 0.5, 0.6, 0.6f},  {6, " ", 0.6, 0.6, 0.1f}};
    const auto words = result.words();
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "Hello,");
    EXPECT_DOUBLE_EQ(words[0].start, 0.0);
    EXPECT_DOUBLE_EQ(words[0].end, 0.2);
    EXPECT_NEAR(words[0].confidence, 2.5f / 3, 1e-6);
    EXPECT_EQ(words[1].text, "world.");
    EXPECT_DOUBLE_EQ(words[1].end, 0.6);
}

TEST(ParakeetTest, windowMergeKeepsEveryWordOnce)
{
    using Tokens = std::vector<RecognizedToken>;
    auto tokens = [](std::initializer_list<std::pair<int, double>> list) {
        Tokens result;
        for (auto [id, start] : list)
            result.push_back({id, " w" + std::to_string(id), start, start + 0.16, 1.0f});
        return result;
    };
    auto ids = [](const Tokens &list) {
        std::vector<int> result;
        for (const auto &token : list)
            result.push_back(token.id);
        return result;
    };
    struct Case
    {
        const char *name;
        Tokens earlier, later;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"both windows heard the overlap alike",
         tokens({{1, 20.0}, {2, 24.0}, {3, 25.5}, {4, 27.0}, {5, 29.5}}),
         tokens({{3, 25.52}, {4, 27.1}, {5, 29.4}, {6, 31.0}}),
         {1, 2, 3, 4, 5, 6}},
        {"the later window heard more between matches",
         tokens({{1, 20.0}, {3, 25.5}, {5, 29.5}}),
         tokens({{3, 25.5}, {4, 27.1}, {5, 29.5}, {6, 31.0}}),
         {1, 3, 4, 5, 6}},
        {"the earlier window cut a word at its edge",
         tokens({{1, 20.0}, {2, 26.0}, {3, 27.5}, {9, 29.9}}),
         tokens({{2, 26.05}, {3, 27.5}, {4, 29.9}, {6, 31.0}}),
         {1, 2, 3, 4, 6}},
        {"nothing matches: cut at the middle of the shared stretch",
         tokens({{1, 25.2}, {2, 26.0}, {3, 27.9}}),
         tokens({{7, 25.4}, {8, 28.2}, {9, 31.0}}),
         {1, 2, 8, 9}},
        {"no overlap in time", tokens({{1, 20.0}, {2, 22.0}}), tokens({{3, 26.0}}), {1, 2, 3}},
        {"the later window is silent", tokens({{1, 20.0}}), {}, {1}},
        {"nothing so far", {}, tokens({{4, 1.0}}), {4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Tokens merged = c.earlier;
        ParakeetRecognizer::mergeWindow(merged, c.later, 5.0);
        EXPECT_EQ(ids(merged), c.expected);
        for (size_t i = 1; i < merged.size(); ++i)
            EXPECT_LE(merged[i - 1].start, merged[i].start);
    }
}

TEST(ParakeetTest, longAudioRunsInWindowsAndStreamsInAnyBlockSize)
{
    // The clip twice in 70 s of low noise: three windows of 30 s with 5 s overlap.
    const auto ref = reference();
    const auto &clip = ref.values.at("audio");
    std::vector<float> audio(size_t(70 * 16000));
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.001f * float(std::sin(double(i) * 0.37));
    std::copy(clip.begin(), clip.end(), audio.begin() + 16000 * 3);
    std::copy(clip.begin(), clip.end(), audio.begin() + 16000 * 26);
    auto recognizer = ParakeetRecognizer::load(modelFolder(), {.threads = 2});
    const auto whole = recognizer->recognize(audio);
    ASSERT_FALSE(whole.tokens.empty());
    for (size_t i = 1; i < whole.tokens.size(); ++i)
        EXPECT_LE(whole.tokens[i - 1].start, whole.tokens[i].start) << "token " << i;
    EXPECT_GE(whole.tokens.back().start, 50.0) << "the last window's tokens are kept";
    EXPECT_LE(whole.tokens.back().end, 70.0 + 4 * 0.08);

    size_t position = 0, block = 1;
    const auto streamed = recognizer->recognize([&](float *samples, size_t capacity) {
        block = block * 7 % 40009 + 1; // uneven reads
        const size_t count = std::min({capacity, block, audio.size() - position});
        std::copy_n(audio.data() + position, count, samples);
        position += count;
        return count;
    });
    ASSERT_EQ(streamed.tokens.size(), whole.tokens.size());
    for (size_t i = 0; i < whole.tokens.size(); ++i) {
        EXPECT_EQ(streamed.tokens[i].id, whole.tokens[i].id);
        EXPECT_DOUBLE_EQ(streamed.tokens[i].start, whole.tokens[i].start);
    }
    EXPECT_THROW(recognizer->recognize(audio, [] { return true; }), MlError);
}

TEST(ParakeetTest, loadRejectsDamagedFoldersNamingFileAndTensor)
{
    struct Case
    {
        const char *name;
        std::function<void(const fs::path &)> damage;
        std::vector<std::string> expected; // substrings of the error
    };
    const Case cases[] = {
        {"missing weights",
         [](const fs::path &f) { fs::remove(f / "model.safetensors"); },
         {"model.safetensors", "missing"}},
        {"missing config", [](const fs::path &f) { fs::remove(f / "config.json"); }, {"config.json"}},
        {"truncated weights",
         [](const fs::path &f) {
             const auto bytes = readFile(f / "model.safetensors");
             writeFile(f / "model.safetensors", bytes.substr(0, bytes.size() - 1000));
         },
         {"model.safetensors"}},
        {"garbage weights",
         [](const fs::path &f) { writeFile(f / "model.safetensors", std::string(64, 'x')); },
         {"model.safetensors"}},
        {"missing tensor",
         [](const fs::path &f) {
             editHeader(f, [](nlohmann::json &h) {
                 h["encoder.layers.1.conv.batch_norm.running_vaX"] =
                     h["encoder.layers.1.conv.batch_norm.running_var"];
                 h.erase("encoder.layers.1.conv.batch_norm.running_var");
             });
         },
         {"model.safetensors", "encoder.layers.1.conv.batch_norm.running_var"}},
        {"wrong shape",
         [](const fs::path &f) {
             editHeader(f, [](nlohmann::json &h) { h["joint.joint_net.2.bias"]["shape"] = {47, 1}; });
         },
         {"model.safetensors", "joint.joint_net.2.bias", "[47, 1]"}},
        {"config without durations",
         [](const fs::path &f) {
             auto config = nlohmann::json::parse(readFile(f / "config.json"));
             config["model_defaults"].erase("tdt_durations");
             writeFile(f / "config.json", config.dump());
         },
         {"config.json", "tdt_durations"}},
        {"config that is not JSON",
         [](const fs::path &f) { writeFile(f / "config.json", "{\"encoder\": "); },
         {"config.json"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto folder = scratchCopy("parakeet-damaged");
        c.damage(folder);
        const std::string error = loadError(folder);
        for (const auto &part : c.expected)
            EXPECT_NE(error.find(part), std::string::npos) << error;
        std::string reason;
        EXPECT_FALSE(ParakeetRecognizer::isCompleteModelFolder(folder, &reason));
        EXPECT_EQ(reason, error);
    }
    EXPECT_TRUE(ParakeetRecognizer::isCompleteModelFolder(modelFolder()));
}

namespace {

// Peak resident memory of this process since the last reset, in bytes.
size_t peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return size_t(std::stoull(line.substr(6))) * 1024;
    return 0;
}

void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace

TEST(ParakeetTest, thirtyMinuteFileRunsInBoundedMemory)
{
    // 30 minutes of 16-bit mono WAV (57.6 MB; 115 MB as floats), made of the
    // spoken clip over quiet noise, streamed from disk in small blocks.
    const auto ref = reference();
    const auto &clip = ref.values.at("audio");
    const size_t total = size_t(30 * 60 * 16000);
    const fs::path path = fs::path(quelton::test::scratchDir().toStdString()) / "thirty-minutes.wav";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
        auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
        out.write("RIFF", 4);
        u32(uint32_t(36 + total * 2));
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(1);
        u32(16000);
        u32(32000);
        u16(2);
        u16(16);
        out.write("data", 4);
        u32(uint32_t(total * 2));
        std::vector<int16_t> block(16000 * 60);
        for (size_t written = 0; written < total; written += block.size()) {
            for (size_t i = 0; i < block.size(); ++i) {
                const size_t n = written + i;
                const float value = n % (16000 * 20) < clip.size()
                                        ? clip[n % (16000 * 20)]
                                        : 0.002f * float(std::sin(double(n) * 0.11));
                block[i] = int16_t(std::lround(std::clamp(value, -1.0f, 1.0f) * 32767.0f));
            }
            out.write(reinterpret_cast<const char *>(block.data()), std::streamsize(block.size() * 2));
        }
    }
    auto recognizer = ParakeetRecognizer::load(modelFolder(), {.threads = 4});
    std::ifstream in(path, std::ios::binary);
    in.seekg(44);
    std::vector<int16_t> samples;
    resetPeakResident();
    const size_t before = peakResidentBytes();
    const auto result = recognizer->recognize([&](float *out, size_t capacity) {
        samples.resize(std::min<size_t>(capacity, 4096));
        in.read(reinterpret_cast<char *>(samples.data()), std::streamsize(samples.size() * 2));
        const size_t count = size_t(in.gcount()) / 2;
        for (size_t i = 0; i < count; ++i)
            out[i] = float(samples[i]) / 32768.0f;
        return count;
    });
    const size_t growth = peakResidentBytes() - before;
    fs::remove(path);
    ASSERT_FALSE(result.tokens.empty());
    EXPECT_GT(result.tokens.back().start, 29 * 60.0);
    // One window's audio, features and activations, not the file.
    EXPECT_LT(growth, size_t(48) << 20) << "peak grew by " << growth / 1024 << " KiB";
}
