// Prints Markdown tables of the speech pipelines' speed on random weights of
// the real model shapes (Parakeet TDT 0.6B in f32; the segmentation and
// ResNet34 speaker models with a 256→128 PLDA): real-time factors on two
// minutes of synthetic speech (flite) at 1 and 8 threads, the encoder's matrix
// work as a fraction of the dense matrix-multiply rate (OpenBLAS sgemm)
// measured in the same run, peak memory of each pipeline, and the PocketSphinx
// command line on the same audio for scale.
//
// Usage: speech_bench [--quick] [--diarizer]
//   --quick: 30 s of audio, 4 encoder layers; --diarizer: the diarizer only
#include "BenchSupport.h"
#include "ml/kernels/ThreadPool.h"
#include "ml/speech/ParakeetRecognizer.h"
#include "ml/speech/SpeakerDiarizer.h"

#include <cblas.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quelton::ml;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

extern "C" void openblas_set_num_threads(int);

namespace {

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Random
{
    uint64_t state = 0x9e3779b97f4a7c15ull;
    float next(float spread)
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return (float(state >> 40) / float(1 << 24) * 2.0f - 1.0f) * spread;
    }
};

Random &random()
{
    static Random r;
    return r;
}

void addTensor(WeightSet &set, const std::string &name, std::vector<int64_t> shape, float spread,
               float offset = 0)
{
    size_t count = 1;
    for (auto d : shape)
        count *= size_t(d);
    std::vector<std::byte> bytes(count * 4);
    auto *values = reinterpret_cast<float *>(bytes.data());
    for (size_t i = 0; i < count; ++i)
        values[i] = offset + random().next(spread);
    set.addOwned(name, DType::F32, std::move(shape), std::move(bytes));
}

size_t peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return size_t(std::stoull(line.substr(6))) * 1024;
    return 0;
}

size_t residentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return size_t(std::stoull(line.substr(6))) * 1024;
    return 0;
}

void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::vector<float> readWav16(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const size_t data = bytes.find("data");
    std::vector<float> samples(data == std::string::npos ? 0 : (bytes.size() - data - 8) / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        int16_t v;
        std::memcpy(&v, bytes.data() + data + 8 + 2 * i, 2);
        samples[i] = float(v) / 32768.0f;
    }
    return samples;
}

void writeWav16(const fs::path &path, const std::vector<float> &samples)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char *>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char *>(&v), 2); };
    out.write("RIFF", 4);
    u32(uint32_t(36 + samples.size() * 2));
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(16000);
    u32(32000);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(uint32_t(samples.size() * 2));
    for (float s : samples) {
        const auto v = int16_t(std::lround(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
        out.write(reinterpret_cast<const char *>(&v), 2);
    }
}

// Sentences spoken by flite (16 kHz voice) until `seconds` of audio.
std::vector<float> speech(const fs::path &folder, double seconds)
{
    const char *sentences[] = {
        "The meeting starts at nine and we will review the quarterly numbers first.",
        "Please send me the report before the end of the day so I can read it tonight.",
        "I think the new design looks much cleaner than the old one, but the colours need work.",
        "Could you share your screen? I cannot see the slide you are talking about.",
    };
    std::vector<float> audio;
    for (size_t i = 0; double(audio.size()) < seconds * 16000; ++i) {
        const auto path = folder / "sentence.wav";
        const std::string command =
            std::string("flite -voice slt -t '") + sentences[i % 4] + "' -o '" + path.string() + "'";
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "flite failed\n");
            std::exit(1);
        }
        const auto clip = readWav16(path);
        audio.insert(audio.end(), clip.begin(), clip.end());
        audio.insert(audio.end(), 4000, 0.0f);
    }
    audio.resize(size_t(seconds * 16000));
    return audio;
}

std::string parakeetConfig(size_t layers)
{
    std::string vocabulary;
    for (int i = 0; i < 8192; ++i)
        vocabulary += (i ? ",\"\\u2581t" : "\"\\u2581t") + std::to_string(i) + "\"";
    return R"({"preprocessor": {"sample_rate": 16000, "normalize": "per_feature", "window_size": 0.025,
        "window_stride": 0.01, "window": "hann", "features": 128, "n_fft": 512},
      "encoder": {"feat_in": 128, "n_layers": )" +
           std::to_string(layers) + R"(, "d_model": 1024, "n_heads": 8, "ff_expansion_factor": 4,
        "subsampling_factor": 8, "self_attention_model": "rel_pos", "subsampling": "dw_striding",
        "conv_kernel_size": 9, "subsampling_conv_channels": 256, "pos_emb_max_len": 5000, "use_bias": false,
        "xscaling": false},
      "decoder": {"blank_as_pad": true, "vocab_size": 8192, "prednet": {"pred_hidden": 640, "pred_rnn_layers": 2}},
      "joint": {"num_classes": 8192, "vocabulary": [)" +
           vocabulary + R"(],
        "jointnet": {"joint_hidden": 640, "activation": "relu", "encoder_hidden": 1024, "pred_hidden": 640},
        "num_extra_outputs": 5},
      "model_defaults": {"tdt_durations": [0, 1, 2, 3, 4]}})";
}

std::shared_ptr<const ParakeetModel> parakeet(size_t layers)
{
    const auto config = ParakeetConfig::fromJson(parakeetConfig(layers));
    WeightSet w;
    const int64_t d = 1024, ff = 4096, ch = 256;
    addTensor(w, "encoder.pre_encode.conv.0.weight", {ch, 3, 3, 1}, 0.5f);
    addTensor(w, "encoder.pre_encode.conv.0.bias", {ch}, 0.1f);
    for (int i : {2, 5}) {
        addTensor(w, "encoder.pre_encode.conv." + std::to_string(i) + ".weight", {ch, 3, 3, 1}, 0.3f);
        addTensor(w, "encoder.pre_encode.conv." + std::to_string(i) + ".bias", {ch}, 0.1f);
        addTensor(w, "encoder.pre_encode.conv." + std::to_string(i + 1) + ".weight", {ch, 1, 1, ch}, 0.1f);
        addTensor(w, "encoder.pre_encode.conv." + std::to_string(i + 1) + ".bias", {ch}, 0.1f);
    }
    addTensor(w, "encoder.pre_encode.out.weight", {d, ch * 16}, 0.02f);
    addTensor(w, "encoder.pre_encode.out.bias", {d}, 0.02f);
    for (size_t i = 0; i < layers; ++i) {
        const std::string p = "encoder.layers." + std::to_string(i) + ".";
        for (const char *norm :
             {"norm_feed_forward1", "norm_self_att", "norm_conv", "norm_feed_forward2", "norm_out"}) {
            addTensor(w, p + norm + ".weight", {d}, 0.1f, 1.0f);
            addTensor(w, p + norm + ".bias", {d}, 0.1f);
        }
        for (const char *f : {"feed_forward1", "feed_forward2"}) {
            addTensor(w, p + f + ".linear1.weight", {ff, d}, 0.05f);
            addTensor(w, p + f + ".linear2.weight", {d, ff}, 0.03f);
        }
        for (const char *name : {"linear_q", "linear_k", "linear_v", "linear_out", "linear_pos"})
            addTensor(w, p + "self_attn." + name + ".weight", {d, d}, 0.05f);
        addTensor(w, p + "self_attn.pos_bias_u", {8, 128}, 0.1f);
        addTensor(w, p + "self_attn.pos_bias_v", {8, 128}, 0.1f);
        addTensor(w, p + "conv.pointwise_conv1.weight", {2 * d, 1, d}, 0.05f);
        addTensor(w, p + "conv.depthwise_conv.weight", {d, 9, 1}, 0.3f);
        addTensor(w, p + "conv.pointwise_conv2.weight", {d, 1, d}, 0.05f);
        addTensor(w, p + "conv.batch_norm.weight", {d}, 0.1f, 1.0f);
        addTensor(w, p + "conv.batch_norm.bias", {d}, 0.1f);
        addTensor(w, p + "conv.batch_norm.running_mean", {d}, 0.1f);
        addTensor(w, p + "conv.batch_norm.running_var", {d}, 0.1f, 1.0f);
    }
    addTensor(w, "decoder.prediction.embed.weight", {8193, 640}, 0.5f);
    for (int l = 0; l < 2; ++l) {
        const std::string p = "decoder.prediction.dec_rnn.lstm." + std::to_string(l) + ".";
        addTensor(w, p + "Wx", {2560, 640}, 0.05f);
        addTensor(w, p + "Wh", {2560, 640}, 0.05f);
        addTensor(w, p + "bias", {2560}, 0.1f);
    }
    addTensor(w, "joint.enc.weight", {640, d}, 0.05f);
    addTensor(w, "joint.enc.bias", {640}, 0.1f);
    addTensor(w, "joint.pred.weight", {640, 640}, 0.05f);
    addTensor(w, "joint.pred.bias", {640}, 0.1f);
    addTensor(w, "joint.joint_net.2.weight", {8198, 640}, 0.05f);
    // Mostly blanks that move one frame on, as in speech: about one token every
    // few frames, not the ten a frame that random weights would give.
    std::vector<std::byte> bias(8198 * 4);
    auto *b = reinterpret_cast<float *>(bias.data());
    for (size_t i = 0; i < 8198; ++i)
        b[i] = random().next(0.1f);
    b[8192] = 1.2f;
    b[8194] = 1.0f;
    w.addOwned("joint.joint_net.2.bias", DType::F32, {8198}, std::move(bias));
    return ParakeetModel::fromWeights(config, std::move(w));
}

std::shared_ptr<const SegmentationModel> segmentation()
{
    WeightSet w;
    addTensor(w, "sincnet.wav_norm.weight", {1}, 0.1f, 1.0f);
    addTensor(w, "sincnet.wav_norm.bias", {1}, 0.1f);
    addTensor(w, "sincnet.conv.0.weight", {80, 251, 1}, 0.1f);
    addTensor(w, "sincnet.conv.1.weight", {60, 5, 80}, 0.1f);
    addTensor(w, "sincnet.conv.1.bias", {60}, 0.1f);
    addTensor(w, "sincnet.conv.2.weight", {60, 5, 60}, 0.1f);
    addTensor(w, "sincnet.conv.2.bias", {60}, 0.1f);
    for (auto [i, c] : {std::pair{0, 80}, {1, 60}, {2, 60}}) {
        addTensor(w, "sincnet.norm." + std::to_string(i) + ".weight", {c}, 0.1f, 1.0f);
        addTensor(w, "sincnet.norm." + std::to_string(i) + ".bias", {c}, 0.1f);
    }
    int64_t input = 60;
    for (int l = 0; l < 4; ++l) {
        for (const char *dir : {"lstm_fwd", "lstm_bwd"}) {
            const std::string p = std::string(dir) + ".layers." + std::to_string(l) + ".";
            addTensor(w, p + "Wx", {512, input}, 0.1f);
            addTensor(w, p + "Wh", {512, 128}, 0.1f);
            addTensor(w, p + "bias", {512}, 0.1f);
        }
        input = 256;
    }
    addTensor(w, "linear.0.weight", {128, 256}, 0.1f);
    addTensor(w, "linear.0.bias", {128}, 0.1f);
    addTensor(w, "linear.1.weight", {128, 128}, 0.1f);
    addTensor(w, "linear.1.bias", {128}, 0.1f);
    addTensor(w, "classifier.weight", {7, 128}, 0.5f);
    addTensor(w, "classifier.bias", {7}, 0.5f);
    return SegmentationModel::fromWeights(std::move(w));
}

std::shared_ptr<const SpeakerEmbeddingModel> resnet34()
{
    WeightSet w;
    addTensor(w, "conv1.weight", {32, 3, 3, 1}, 0.3f);
    addTensor(w, "conv1.bias", {32}, 0.05f);
    const int64_t channels[] = {32, 64, 128, 256};
    const int blocks[] = {3, 4, 6, 3};
    int64_t in = 32;
    for (int stage = 0; stage < 4; ++stage)
        for (int b = 0; b < blocks[stage]; ++b) {
            const std::string p = "layer" + std::to_string(stage + 1) + "." + std::to_string(b) + ".";
            const int64_t c = channels[stage];
            const float spread = 1.0f / std::sqrt(9.0f * float(in));
            addTensor(w, p + "conv1.weight", {c, 3, 3, in}, spread);
            addTensor(w, p + "conv1.bias", {c}, 0.05f);
            addTensor(w, p + "conv2.weight", {c, 3, 3, c}, 1.0f / std::sqrt(9.0f * float(c)));
            addTensor(w, p + "conv2.bias", {c}, 0.05f);
            if (b == 0 && stage > 0) {
                addTensor(w, p + "shortcut.weight", {c, 1, 1, in}, 1.0f / std::sqrt(float(in)));
                addTensor(w, p + "shortcut.bias", {c}, 0.05f);
            }
            in = c;
        }
    addTensor(w, "embedding.weight", {256, 5120}, 0.02f);
    addTensor(w, "embedding.bias", {256}, 0.05f);
    return SpeakerEmbeddingModel::fromWeights(std::move(w));
}

Plda plda()
{
    std::vector<double> mean1(256), mean2(128), lda(256 * 128), mu(128), tr(128 * 128), psi(128);
    for (auto &v : mean1)
        v = random().next(0.1f);
    for (auto &v : mean2)
        v = random().next(0.1f);
    for (auto &v : lda)
        v = random().next(0.1f);
    for (auto &v : mu)
        v = random().next(0.1f);
    for (size_t i = 0; i < 128; ++i)
        for (size_t j = 0; j < 128; ++j)
            tr[i * 128 + j] = (i == j ? 1.0 : 0.0) + random().next(0.05f);
    for (auto &v : psi)
        v = 1.0 + std::abs(random().next(3.0f));
    return Plda::fromArrays(mean1, mean2, lda, mu, tr, psi);
}

// Dense single-precision matrix-multiply rate (multiply-adds per second) of
// OpenBLAS with `threads` threads on the shapes of the encoder's products.
double denseRate(int threads)
{
    openblas_set_num_threads(threads);
    const int m = 375, n = 4096, k = 1024;
    std::vector<float> a(size_t(m) * k), b(size_t(k) * n), c(size_t(m) * n);
    for (auto &v : a)
        v = random().next(1.0f);
    for (auto &v : b)
        v = random().next(1.0f);
    double best = 0;
    for (int r = 0; r < 6; ++r) {
        const auto start = Clock::now();
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f,
                    c.data(), n);
        if (r > 0)
            best = std::max(best, double(m) * n * k / seconds(start));
    }
    openblas_set_num_threads(1); // the engine parallelises its own calls
    return best;
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string first;
    in >> first;
    return first;
}

} // namespace

int main(int argc, char **argv)
{
    bool quick = false, diarizerOnly = false;
    for (int i = 1; i < argc; ++i) {
        quick |= std::string(argv[i]) == "--quick";
        diarizerOnly |= std::string(argv[i]) == "--diarizer";
    }
    const double audioSeconds = quick ? 30.0 : 120.0;
    const size_t layers = quick ? 4 : 24;
    const fs::path folder = fs::temp_directory_path() / ("speech-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const auto audio = speech(folder, audioSeconds);
    const auto wav = folder / "speech.wav";
    writeWav16(wav, audio);

    std::printf("Speech benchmark (commit %s, %u hardware threads, load average %s at start)\n\n",
                quelton::bench::gitCommit().c_str(), std::thread::hardware_concurrency(),
                loadAverage().c_str());
    std::printf("Audio: %.0f s of flite speech. Parakeet TDT 0.6B shape (%zu encoder layers), f32 random "
                "weights.\n\n",
                audioSeconds, layers);

    // The diarizer first, while the process holds little else: its peak is over the
    // resident set at this point (models, audio and the allocator's retained memory included).
    const size_t startResident = residentBytes();
    std::printf("| pipeline | threads | seconds | real-time factor | encoder GMAC/s | dense sgemm GMAC/s | "
                "encoder / dense | peak MiB |\n|---|---|---|---|---|---|---|---|\n");
    auto diarizerSegmentation = segmentation();
    auto diarizerEmbedding = resnet34();
    for (size_t threads : {size_t(1), size_t(8)}) {
        SpeakerDiarizer diarizer(diarizerSegmentation, diarizerEmbedding, plda(), threads);
        resetPeak();
        const auto start = Clock::now();
        const auto turns = diarizer.diarize(audio);
        const double elapsed = seconds(start);
        const size_t peak = peakResidentBytes();
        std::printf("| diarizer (%zu turns) | %zu | %.2f | %.3f | | | | %.0f |\n", turns.size(), threads,
                    elapsed, elapsed / audioSeconds,
                    double(peak - std::min(peak, startResident)) / 1048576.0);
    }

    const size_t baseline = residentBytes();
    resetPeak();
    const auto model = parakeet(layers);
    const size_t weightBytes = residentBytes() - baseline;

    for (size_t threads : {size_t(1), size_t(8)}) {
        if (diarizerOnly)
            break;
        const double dense = denseRate(int(threads));
        ParakeetRecognizer recognizer(model, {.threads = threads});
        // The encoder alone on one 30 s window, for its matrix rate.
        MelSpectrogram mel(model->config().mel);
        const std::span<const float> window(audio.data(), std::min<size_t>(audio.size(), 30 * 16000));
        const auto features = mel.compute(window);
        const size_t frames = mel.frameCount(window.size());
        ThreadPool pool(threads);
        ParakeetState state;
        model->encode(pool, state, features, frames); // warm-up
        const auto encodeStart = Clock::now();
        model->encode(pool, state, features, frames);
        const double encodeSeconds = seconds(encodeStart);
        const double encoderRate = model->encoderMultiplyAdds(frames) / encodeSeconds;

        resetPeak();
        const size_t before = residentBytes();
        const auto start = Clock::now();
        const auto result = recognizer.recognize(audio);
        const double elapsed = seconds(start);
        const size_t peak = peakResidentBytes();
        std::printf("| recogniser (%zu tokens) | %zu | %.2f | %.3f | %.1f | %.1f | %.2f | %.0f |\n",
                    result.tokens.size(), threads, elapsed, elapsed / audioSeconds, encoderRate / 1e9,
                    dense / 1e9, encoderRate / dense, double(peak - std::min(peak, before)) / 1048576.0);
    }

    const auto start = Clock::now();
    const std::string command = "pocketsphinx_continuous -infile '" + wav.string() +
                                "' -logfn /dev/null > '" + (folder / "sphinx.txt").string() + "'";
    const int status = std::system(command.c_str());
    const double sphinx = seconds(start);
    if (status == 0)
        std::printf("| pocketsphinx_continuous (en-US) | 1 | %.2f | %.3f | | | | |\n", sphinx,
                    sphinx / audioSeconds);
    else
        std::printf("| pocketsphinx_continuous | failed (%d) | | | | | | |\n", status);
    std::printf(
        "\nGoal: encoder / dense >= 0.5. Real-time factor = processing seconds / audio seconds.\n"
        "Peak memory: the diarizer's over the process before its runs; the recogniser's over the resident\n"
        "set before each run, its %.0f MiB of weights not counted.\n",
        double(weightBytes) / 1048576.0);
    fs::remove_all(folder);
    return 0;
}
