// Time to first token and generation speed of an Ask AI turn on a model of
// the default chat model's shape (Qwen3-4B, MLX 4-bit, random weights),
// written as a real model folder and loaded like a downloaded one.
//
// The turn: the Ask AI system prompt and tools, a question, the model's
// search call, and a tool result of about 3,000 tokens of search hits. The
// first round's prompt is computed once (as in a real turn); the figures are
// those of the round after the tool result: its prompt (the tool result and
// the answer's opening, on top of the cached prefix), then generated tokens.
//
// Beside them: the dense matrix-multiply rate of the engine on this machine
// (the compute floor of a prompt), and the memory-bandwidth limit of
// generation (bandwidth ÷ weight bytes per token), both measured in the same
// run at the same thread count.
//
// Usage: bench_assistant [--threads N] [--repeats N] [--folder DIR] [--keep]
#include "BenchSupport.h"
#include "assistant/AskAIAgentTurn.h"
#include "assistant/AskAIManager.h"
#include "ml/io/WeightSet.h"
#include "ml/kernels/Kernels.h"
#include "ml/kernels/Linear.h"
#include "ml/kernels/ThreadPool.h"
#include "ml/runtime/LanguageModel.h"
#include "ml/tensor/WeightMatrix.h"

#include <nlohmann/json.hpp>

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace quelton;
using namespace quelton::ml;
using quelton::bench::median;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

namespace {

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Random
{
    uint64_t state = 0x9e3779b97f4a7c15ull;
    uint64_t next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// --- The model folder ---------------------------------------------------------

struct Shape
{
    size_t hidden = 2560, intermediate = 9728, layers = 36, heads = 32, kvHeads = 8, headDim = 128;
    size_t vocab = 151936;
};

struct Tensor
{
    std::string name;
    std::string dtype;
    std::vector<int64_t> shape;
    enum class Fill
    {
        Codes,
        Scales,
        Biases,
        Ones
    } fill;
    size_t bytes() const
    {
        size_t n = dtype == "U32" ? 4 : 2;
        for (auto d : shape)
            n *= size_t(d);
        return n;
    }
};

std::vector<Tensor> tensorsOf(const Shape &s)
{
    std::vector<Tensor> list;
    auto matrix = [&](const std::string &module, size_t rows, size_t cols) {
        list.push_back({module + ".weight", "U32", {int64_t(rows), int64_t(cols / 8)}, Tensor::Fill::Codes});
        list.push_back(
            {module + ".scales", "BF16", {int64_t(rows), int64_t(cols / 64)}, Tensor::Fill::Scales});
        list.push_back(
            {module + ".biases", "BF16", {int64_t(rows), int64_t(cols / 64)}, Tensor::Fill::Biases});
    };
    auto norm = [&](const std::string &name, size_t size) {
        list.push_back({name, "BF16", {int64_t(size)}, Tensor::Fill::Ones});
    };
    matrix("model.embed_tokens", s.vocab, s.hidden);
    norm("model.norm.weight", s.hidden);
    for (size_t i = 0; i < s.layers; ++i) {
        const std::string p = "model.layers." + std::to_string(i) + ".";
        norm(p + "input_layernorm.weight", s.hidden);
        norm(p + "post_attention_layernorm.weight", s.hidden);
        norm(p + "self_attn.q_norm.weight", s.headDim);
        norm(p + "self_attn.k_norm.weight", s.headDim);
        matrix(p + "self_attn.q_proj", s.heads * s.headDim, s.hidden);
        matrix(p + "self_attn.k_proj", s.kvHeads * s.headDim, s.hidden);
        matrix(p + "self_attn.v_proj", s.kvHeads * s.headDim, s.hidden);
        matrix(p + "self_attn.o_proj", s.hidden, s.heads * s.headDim);
        matrix(p + "mlp.gate_proj", s.intermediate, s.hidden);
        matrix(p + "mlp.up_proj", s.intermediate, s.hidden);
        matrix(p + "mlp.down_proj", s.hidden, s.intermediate);
    }
    return list;
}

void writeSafetensors(const std::filesystem::path &path, const std::vector<Tensor> &tensors)
{
    Json header = Json::object();
    size_t offset = 0;
    for (const auto &t : tensors) {
        header[t.name] = {
            {"dtype", t.dtype}, {"shape", t.shape}, {"data_offsets", {offset, offset + t.bytes()}}};
        offset += t.bytes();
    }
    header["__metadata__"] = {{"format", "mlx"}};
    std::string text = header.dump();
    text.append((8 - text.size() % 8) % 8, ' ');
    std::ofstream out(path, std::ios::binary);
    const uint64_t length = text.size();
    out.write(reinterpret_cast<const char *>(&length), 8);
    out.write(text.data(), std::streamsize(text.size()));
    Random random;
    std::vector<uint16_t> buffer;
    for (const auto &t : tensors) {
        buffer.resize(t.bytes() / 2);
        for (auto &v : buffer) {
            const uint64_t r = random.next();
            switch (t.fill) {
            case Tensor::Fill::Codes:
                v = uint16_t(r);
                break;
            case Tensor::Fill::Scales:
                v = uint16_t((r & 0x007f) | 0x3b80); // small positive bf16
                break;
            case Tensor::Fill::Biases:
                v = uint16_t((r & 0x007f) | 0xbc00); // small negative bf16
                break;
            case Tensor::Fill::Ones:
                v = 0x3f80;
                break;
            }
        }
        out.write(reinterpret_cast<const char *>(buffer.data()), std::streamsize(t.bytes()));
    }
}

// GPT-2's printable stand-ins for the 256 byte values.
std::vector<std::string> byteAlphabet()
{
    std::vector<int> bs;
    for (int c = '!'; c <= '~'; ++c)
        bs.push_back(c);
    for (int c = 0xa1; c <= 0xac; ++c)
        bs.push_back(c);
    for (int c = 0xae; c <= 0xff; ++c)
        bs.push_back(c);
    std::vector<int> cs = bs;
    int n = 0;
    for (int b = 0; b < 256; ++b)
        if (std::find(bs.begin(), bs.end(), b) == bs.end()) {
            bs.push_back(b);
            cs.push_back(256 + n++);
        }
    std::vector<std::string> alphabet(256);
    for (size_t i = 0; i < bs.size(); ++i) {
        const int c = cs[i];
        std::string utf8;
        if (c < 0x80) {
            utf8 = char(c);
        } else {
            utf8 += char(0xc0 | (c >> 6));
            utf8 += char(0x80 | (c & 0x3f));
        }
        alphabet[size_t(bs[i])] = utf8;
    }
    return alphabet;
}

const char *chatTemplate =
    R"({%- if tools %}{{- '<|im_start|>system\n' }}{%- if messages[0]['role'] == 'system' %}{{- messages[0]['content'] }}{%- endif %}{{- "\n\n# Tools\n\n<tools>" }}{%- for tool in tools %}{{- "\n" }}{{- tool | tojson }}{%- endfor %}{{- "\n</tools>\n\nFor each function call, return a json object with function name and arguments within <tool_call></tool_call> XML tags.<|im_end|>\n" }}{%- elif messages[0]['role'] == 'system' %}{{- '<|im_start|>system\n' + messages[0]['content'] + '<|im_end|>\n' }}{%- endif %}{%- for message in messages %}{%- if message.role == "user" or (message.role == "assistant" and not message.tool_calls) %}{{- '<|im_start|>' + message.role + '\n' + message.content + '<|im_end|>\n' }}{%- elif message.role == "assistant" %}{{- '<|im_start|>assistant' }}{%- if message.content %}{{- '\n' + message.content }}{%- endif %}{%- for tool_call in message.tool_calls %}{%- if tool_call.function is defined %}{%- set tool_call = tool_call.function %}{%- endif %}{{- '\n<tool_call>\n{"name": "' }}{{- tool_call.name }}{{- '", "arguments": ' }}{{- tool_call.arguments | tojson }}{{- '}\n</tool_call>' }}{%- endfor %}{{- '<|im_end|>\n' }}{%- elif message.role == "tool" %}{{- '<|im_start|>user\n<tool_response>\n' }}{{- message.content }}{{- '\n</tool_response><|im_end|>\n' }}{%- endif %}{%- endfor %}{%- if add_generation_prompt %}{{- '<|im_start|>assistant\n<think>\n\n</think>\n\n' }}{%- endif %})";

void writeModelFolder(const std::filesystem::path &folder, const Shape &s)
{
    std::filesystem::create_directories(folder);
    const Json config = {{"model_type", "qwen3"},
                         {"architectures", {"Qwen3ForCausalLM"}},
                         {"hidden_size", s.hidden},
                         {"intermediate_size", s.intermediate},
                         {"num_hidden_layers", s.layers},
                         {"num_attention_heads", s.heads},
                         {"num_key_value_heads", s.kvHeads},
                         {"head_dim", s.headDim},
                         {"vocab_size", s.vocab},
                         {"max_position_embeddings", 40960},
                         {"rms_norm_eps", 1e-6},
                         {"rope_theta", 1000000.0},
                         {"tie_word_embeddings", true},
                         {"hidden_act", "silu"},
                         {"eos_token_id", 257},
                         {"quantization", {{"group_size", 64}, {"bits", 4}}}};
    std::ofstream(folder / "config.json") << config.dump(2);
    Json vocab = Json::object();
    const auto alphabet = byteAlphabet();
    for (size_t i = 0; i < alphabet.size(); ++i)
        vocab[alphabet[i]] = i;
    Json added = Json::array();
    int id = 256;
    for (const auto &[text, special] : std::vector<std::pair<std::string, bool>>{{"<|endoftext|>", true},
                                                                                 {"<|im_end|>", true},
                                                                                 {"<|im_start|>", true},
                                                                                 {"<tool_call>", false},
                                                                                 {"</tool_call>", false}})
        added.push_back({{"id", id++},
                         {"content", text},
                         {"single_word", false},
                         {"lstrip", false},
                         {"rstrip", false},
                         {"normalized", false},
                         {"special", special}});
    const Json tokenizer = {
        {"version", "1.0"},
        {"added_tokens", added},
        {"normalizer", nullptr},
        {"pre_tokenizer",
         {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"trim_offsets", true}, {"use_regex", true}}},
        {"post_processor", nullptr},
        {"decoder",
         {{"type", "ByteLevel"}, {"add_prefix_space", true}, {"trim_offsets", true}, {"use_regex", true}}},
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", Json::array()}}}};
    std::ofstream(folder / "tokenizer.json") << tokenizer.dump();
    const Json tokenizerConfig = {{"eos_token", "<|im_end|>"},
                                  {"pad_token", "<|endoftext|>"},
                                  {"model_max_length", 40960},
                                  {"chat_template", chatTemplate}};
    std::ofstream(folder / "tokenizer_config.json") << tokenizerConfig.dump();
    writeSafetensors(folder / "model.safetensors", tensorsOf(s));
}

// --- Machine figures ------------------------------------------------------------

// Streaming read bandwidth in bytes/s over a buffer far beyond the caches.
double measureBandwidth(ThreadPool &pool)
{
    std::vector<float> buffer(size_t(1) << 28);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = float(i & 0xffff) * 1e-6f;
    std::vector<double> rates;
    for (int r = 0; r < 4; ++r) {
        std::vector<float> sums(pool.threadCount());
        const auto start = Clock::now();
        pool.parallelFor(buffer.size(), 4096, [&](size_t begin, size_t end, size_t thread) {
            sums[thread] += kernels::sum(buffer.data() + begin, end - begin);
        });
        if (r > 0)
            rates.push_back(double(buffer.size() * sizeof(float)) / seconds(start));
    }
    return median(rates);
}

// Multiply-adds per second of the engine's matrix products over a prompt step
// of `tokens` tokens, for a dense bf16 matrix and a 4-bit one of the MLP's shape.
double measureMatMul(ThreadPool &pool, const Shape &s, int bits, size_t tokens)
{
    Random random;
    WeightSet set;
    const size_t rows = s.intermediate, cols = s.hidden;
    auto bytes = [&](size_t count, uint16_t base, uint16_t mask) {
        std::vector<std::byte> out(count * 2);
        for (size_t i = 0; i < count; ++i) {
            const uint16_t v = uint16_t((random.next() & mask) | base);
            std::memcpy(out.data() + i * 2, &v, 2);
        }
        return out;
    };
    QuantizationConfig quantization;
    quantization.bits = bits;
    if (bits == 0) {
        set.addOwned("m.weight", DType::BF16, {int64_t(rows), int64_t(cols)},
                     bytes(rows * cols, 0x3b80, 0x807f));
    } else {
        set.addOwned("m.weight", DType::U32, {int64_t(rows), int64_t(cols / 8)},
                     bytes(rows * cols / 4, 0, 0xffff));
        set.addOwned("m.scales", DType::BF16, {int64_t(rows), int64_t(cols / 64)},
                     bytes(rows * cols / 64, 0x3b80, 0x7f));
        set.addOwned("m.biases", DType::BF16, {int64_t(rows), int64_t(cols / 64)},
                     bytes(rows * cols / 64, 0xbc00, 0x7f));
    }
    const WeightMatrix w = loadWeightMatrix(set, "m", rows, cols, quantization);
    std::vector<float> x(tokens * cols, 0.01f), y(tokens * rows);
    Workspace workspace;
    const LinearJob job{&w, nullptr, y.data()};
    std::vector<double> rates;
    for (int r = 0; r < 4; ++r) {
        const auto start = Clock::now();
        linear(pool, workspace, std::span(&job, 1), x.data(), tokens);
        if (r > 0)
            rates.push_back(double(rows * cols * tokens) / seconds(start));
    }
    return median(rates);
}

// About `tokens` tokens of search hits as the search tool writes them.
std::string searchResult(const Tokenizer &tokenizer, size_t tokens)
{
    QList<SearchResult> hits;
    QString text;
    for (int i = 0;; ++i) {
        SearchResult hit;
        hit.id = i + 1;
        hit.text =
            QStringLiteral("Обсудили бюджет проекта на третий квартал, решили перенести релиз на неделю, "
                           "Анна отвечает за тестирование (фрагмент %1).")
                .arg(i + 1);
        hit.absoluteTime = QDateTime::currentDateTime().addSecs(-600 * i);
        hit.matchType = i % 3 ? MatchType::Semantic : MatchType::Exact;
        hit.sourceType = i % 4 ? SegmentSourceType::Audio : SegmentSourceType::Ocr;
        hits.append(hit);
        QStringList lines;
        for (int k = 0; k < hits.size(); ++k)
            lines.append(AskAIAgentTurn::formatCitationLine(k, hits[k], 0));
        text = QStringLiteral("Найдено результатов: %1:\n").arg(hits.size()) + lines.join(QLatin1Char('\n'));
        if (tokenizer.encode(text.toStdString(), false).size() >= tokens)
            return text.toStdString();
    }
}

} // namespace

int main(int argc, char **argv)
{
    size_t threads = 8;
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "quelton-bench-qwen3-4b-4bit";
    bool keep = false;
    int repeats = 3;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = size_t(std::stoul(argv[++i]));
        else if (!std::strcmp(argv[i], "--folder") && i + 1 < argc)
            folder = argv[++i];
        else if (!std::strcmp(argv[i], "--repeats") && i + 1 < argc)
            repeats = std::max(1, std::stoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--keep"))
            keep = true;
    }
    const Shape shape;
    std::printf("Ask AI turn benchmark (commit %s, kernels %s, %u hardware threads, %zu threads)\n\n",
                quelton::bench::gitCommit().c_str(), kernels::targetName(),
                std::thread::hardware_concurrency(), threads);

    if (!std::filesystem::exists(folder / "model.safetensors")) {
        std::printf("Writing a random-weight Qwen3-4B-shaped 4-bit model to %s ...\n", folder.c_str());
        std::fflush(stdout);
        writeModelFolder(folder, shape);
    }
    LanguageModel::Options options;
    options.threads = threads;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    auto model = LanguageModel::load(folder, options);
    const double bytesPerToken = double(model->decoder().bytesPerToken());

    ThreadPool pool(threads);
    const double bandwidth = measureBandwidth(pool);
    const double denseRate = measureMatMul(pool, shape, 0, 512);
    const double quantRate = measureMatMul(pool, shape, 4, 512);
    // Multiply-adds per prompt token: every weight once (the embedding is a lookup,
    // the tied output head runs only for the last token).
    const double weightsPerToken =
        double(shape.layers) * double(shape.hidden) *
        double(shape.heads * shape.headDim * 2 + shape.kvHeads * shape.headDim * 2 + 3 * shape.intermediate);

    // One Ask AI turn: round 1 (question → search call), then the round after the tool result.
    Json tools = Json::array();
    for (const auto &tool : AskAIAgentTurn::makeTools())
        tools.push_back(Json::parse(tool.schemaJson().toStdString()));
    const std::string result = searchResult(model->tokenizer(), 3000);
    const size_t resultTokens = model->tokenizer().encode(result, false).size();
    Json messages =
        Json::array({{{"role", "system"}, {"content", AskAIManager::systemPrompt().toStdString()}},
                     {{"role", "user"}, {"content", "Что решили по бюджету и релизу?"}}});
    const auto firstPrompt = model->tokenizer().encodeChat(messages, tools, true, model->templateContext());
    messages.push_back(
        {{"role", "assistant"},
         {"content", ""},
         {"tool_calls",
          {{{"type", "function"},
            {"function", {{"name", "search_recordings"}, {"arguments", {{"query", "бюджет релиз"}}}}}}}}});
    messages.push_back({{"role", "tool"}, {"name", "search_recordings"}, {"content", result}});
    const auto secondPrompt = model->tokenizer().encodeChat(messages, tools, true, model->templateContext());

    GenerationSettings settings = AskAIManager::generationSettings();
    settings.maxTokens = 48;
    settings.seed = 7;
    // Round 1 once (it also pages the weights in and warms up); every
    // repetition then rewinds the cache to the end of round 1 and runs the
    // round after the tool result, as a turn does.
    DecoderState state(model->decoder());
    std::vector<int32_t> cached;
    GenerationSettings none = settings;
    none.maxTokens = 0;
    const auto round1 = model->run(state, cached, firstPrompt, none, [](int32_t) {}, {});
    std::vector<double> ttft, promptRates, generationRates;
    size_t newPromptTokens = 0, generated = 0;
    for (int r = 0; r < repeats; ++r) {
        cached.resize(firstPrompt.size()); // run() truncates the state to the cached tokens it keeps
        const auto round2 = model->run(state, cached, secondPrompt, settings, [](int32_t) {}, {});
        newPromptTokens = round2.promptTokens - round2.reusedTokens;
        generated = round2.generatedTokens;
        ttft.push_back(round2.promptTime.count());
        promptRates.push_back(double(newPromptTokens) / round2.promptTime.count());
        if (round2.generatedTokens > 1)
            generationRates.push_back(double(round2.generatedTokens) / round2.generationTime.count());
    }

    std::printf("\n| figure | value | reference measured in this run |\n|---|---|---|\n");
    std::printf("| first round: system prompt, tools, question | %zu tokens in %.2f s | |\n",
                firstPrompt.size(), round1.promptTime.count());
    std::printf("| tool result of search hits | %zu tokens | |\n", resultTokens);
    std::printf("| time to first token after the tool result (%zu new prompt tokens) | %.2f s | |\n",
                newPromptTokens, median(ttft));
    std::printf("| prompt rate | %.1f tok/s | compute floor %.1f tok/s (dense bf16 matmul %.1f G mul-add/s); "
                "4-bit matmul %.1f G mul-add/s → %.1f tok/s |\n",
                median(promptRates), denseRate / weightsPerToken, denseRate / 1e9, quantRate / 1e9,
                quantRate / weightsPerToken);
    if (!generationRates.empty())
        std::printf(
            "| generation rate (%zu tokens) | %.2f tok/s | bandwidth limit %.2f tok/s (%.1f GB/s ÷ %.0f MB "
            "per token) |\n",
            generated, median(generationRates), bandwidth / bytesPerToken, bandwidth / 1e9,
            bytesPerToken / 1e6);
    std::printf("\nRound after the tool result: median of %d runs (round 1 warms up); random weights, "
                "byte-level tokenizer (1 token per byte).\n",
                repeats);
    model.reset();
    if (!keep)
        std::filesystem::remove_all(folder);
    return 0;
}
