#pragma once

#include "ml/speech/ParakeetModel.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace quelton::ml {

// One recognised token. A token that starts a word begins with a blank.
struct RecognizedToken
{
    int32_t id = 0;
    std::string text;
    double start = 0; // seconds from the start of the audio
    double end = 0;
    float confidence = 0; // probability the decoder gave the token, 0..1
};

struct RecognizedWord
{
    std::string text; // without the leading blank
    double start = 0;
    double end = 0;
    float confidence = 0; // mean of its tokens'
};

struct RecognitionResult
{
    std::string text; // the tokens joined, outer blanks trimmed
    std::vector<RecognizedToken> tokens;

    // Tokens grouped into words: a word starts at every token that begins with a blank.
    std::vector<RecognizedWord> words() const;
};

struct RecognizerSettings
{
    size_t threads = 0;           // 0: every hardware thread
    double windowSeconds = 30.0;  // longest audio the encoder sees at once
    double overlapSeconds = 5.0;  // audio shared by neighbouring windows
    size_t maxSymbolsPerStep = 0; // 0: the model's own
};

// The Parakeet TDT speech recogniser: 16 kHz mono audio in, tokens with times
// and confidences out. Long audio runs in overlapping windows of at most
// windowSeconds whose tokens are merged so that no word is doubled or lost.
//
// Threads: the loaded model is immutable; recognize() may be called from any
// thread, calls are serialised (one pool, one scratch state). Every call starts
// from a fresh prediction network.
class ParakeetRecognizer
{
public:
    // `read` fills up to `capacity` samples and returns how many it wrote; 0 ends the audio.
    using SampleReader = std::function<size_t(float *samples, size_t capacity)>;
    // Polled between windows and layers; true stops with MlError(Cancelled).
    using CancelCheck = std::function<bool()>;

    // Loads config.json + model.safetensors of a folder in the MLX layout.
    // Reads the disk only; throws MlError naming the file and tensor at fault.
    static std::unique_ptr<ParakeetRecognizer> load(const std::filesystem::path &folder,
                                                    const RecognizerSettings &settings = {});
    // True when the folder holds every file and they load: the configuration
    // parses and every tensor is present with its type and shape. `reason`
    // receives the error otherwise.
    static bool isCompleteModelFolder(const std::filesystem::path &folder, std::string *reason = nullptr);

    explicit ParakeetRecognizer(std::shared_ptr<const ParakeetModel> model,
                                const RecognizerSettings &settings = {});
    ~ParakeetRecognizer();

    const ParakeetModel &model() const { return *m_model; }

    RecognitionResult recognize(std::span<const float> pcm16k, const CancelCheck &cancelled = {});
    // Streams the audio: memory stays bounded by one window whatever the length.
    RecognitionResult recognize(const SampleReader &read, const CancelCheck &cancelled = {});

    // Tokens of one window (times from the window's start).
    std::vector<RecognizedToken> recognizeWindow(std::span<const float> pcm16k);

    // Joins the tokens of a later window to those so far. Tokens in the
    // stretch both windows heard are matched by id and a start within a quarter
    // second (longest common subsequence); without a match the stretch is cut at its middle, each
    // token kept by the window its start falls in.
    static void mergeWindow(std::vector<RecognizedToken> &merged, const std::vector<RecognizedToken> &next,
                            double overlapSeconds);

private:
    std::shared_ptr<const ParakeetModel> m_model;
    RecognizerSettings m_settings;
    MelSpectrogram m_mel;
    std::mutex m_mutex; // one recognition at a time; guards the pool and state
    std::unique_ptr<ThreadPool> m_pool;
    ParakeetState m_state;
};

} // namespace quelton::ml
