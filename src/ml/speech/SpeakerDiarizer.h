#pragma once

#include "ml/kernels/ThreadPool.h"
#include "ml/speech/Plda.h"
#include "ml/speech/SegmentationModel.h"
#include "ml/speech/SpeakerEmbeddingModel.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quelton::ml {

// Where the diarization models live: one folder per model repository. The
// PLDA folder may be empty (or hold no PLDA files): clustering is then
// agglomerative only.
struct DiarizerFolders
{
    std::filesystem::path segmentation; // config.json + model.safetensors
    std::filesystem::path embedding;    // config.json + model.safetensors
    std::filesystem::path plda;         // xvec_transform.npz + plda.npz, at any depth up to 3
};

struct DiarizationOptions
{
    size_t minSpeakers = 2;
    size_t maxSpeakers = 5;
    // Largest Euclidean distance between length-normalised embeddings (or
    // cluster centroids) that the agglomerative step still merges.
    double threshold = 0.6;
};

// One speaker turn, in seconds from the start of the audio. Speakers are
// numbered from 0 in order of their first turn.
struct SpeakerTurn
{
    double start = 0;
    double end = 0;
    int speaker = 0;
};

// Offline speaker diarization: the segmentation model over 10 s windows every
// 1 s (hard powerset decisions, up to 3 local speakers per window), one
// embedding per (window, local speaker) pooled over the frames where that
// speaker talks (alone, when there are enough such frames), clustering of the
// embeddings whose speaker talks alone for at least 20 % of a window
// (agglomerative, refined by VBx on PLDA features when the PLDA is present;
// k-means when the count falls outside [minSpeakers, maxSpeakers]), a
// distinct cluster for each local speaker of a window, and reconstruction of
// the turns from the windows' activity and the per-frame speaker count.
//
// Threads: the models are immutable; diarize() may be called from any thread,
// calls are serialised (one pool).
class SpeakerDiarizer
{
public:
    using CancelCheck = std::function<bool()>;

    // Reads the disk only; throws MlError naming the file and tensor at fault.
    static std::unique_ptr<SpeakerDiarizer> load(const DiarizerFolders &folders, size_t threads = 0);
    // True when both networks load and, if PLDA files are present, they load too.
    static bool isCompleteModelFolders(const DiarizerFolders &folders, std::string *reason = nullptr);
    // xvec_transform.npz and plda.npz found under `folder`, when both are there.
    static std::optional<std::pair<std::filesystem::path, std::filesystem::path>>
    findPldaFiles(const std::filesystem::path &folder);

    SpeakerDiarizer(std::shared_ptr<const SegmentationModel> segmentation,
                    std::shared_ptr<const SpeakerEmbeddingModel> embedding, std::optional<Plda> plda,
                    size_t threads = 0);
    ~SpeakerDiarizer();

    bool usesPlda() const { return m_plda.has_value(); }

    // Turns of 16 kHz mono audio in [-1, 1], sorted by start. Throws
    // MlError(Cancelled) when `cancelled` returns true (polled per window).
    std::vector<SpeakerTurn> diarize(std::span<const float> pcm16k, const DiarizationOptions &options = {},
                                     const CancelCheck &cancelled = {});

    // The hard activity of every window's local speakers.
    struct Segmentation
    {
        std::vector<size_t> chunkStarts; // samples
        size_t frames = 0;               // per window
        std::vector<uint8_t> active;     // chunks × frames × 3, 0 or 1
        uint8_t at(size_t chunk, size_t frame, size_t speaker) const
        {
            return active[(chunk * frames + frame) * SegmentationModel::kLocalSpeakers + speaker];
        }
    };
    // Window starts for audio of `samples` samples: every second, the last
    // window padded with silence.
    static std::vector<size_t> windowStarts(size_t samples);
    // Turns from the windows' activity and each local speaker's cluster
    // (chunks × 3, −1 for none), clipped to `durationSeconds`.
    static std::vector<SpeakerTurn> reconstruct(const Segmentation &segmentation,
                                                const std::vector<int> &clusters, size_t clusterCount,
                                                double durationSeconds);

private:
    Segmentation segment(std::span<const float> pcm, const CancelCheck &cancelled);
    // Cluster of every (window, local speaker) and the number of clusters.
    std::pair<std::vector<int>, size_t> cluster(std::span<const float> pcm, const Segmentation &segmentation,
                                                const DiarizationOptions &options,
                                                const CancelCheck &cancelled);

    std::shared_ptr<const SegmentationModel> m_segmentation;
    std::shared_ptr<const SpeakerEmbeddingModel> m_embedding;
    std::optional<Plda> m_plda;
    std::mutex m_mutex; // one diarization at a time; guards the pool
    std::unique_ptr<ThreadPool> m_pool;
};

} // namespace quelton::ml
