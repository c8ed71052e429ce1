#include "ml/speech/SpeakerDiarizer.h"

#include "ml/MlError.h"
#include "ml/speech/SpeakerClustering.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace quelton::ml {

namespace {

constexpr size_t kSampleRate = 16000;
constexpr size_t kWindowStep = kSampleRate; // one window per second
constexpr size_t kSpeakers = SegmentationModel::kLocalSpeakers;
// A speaker's embedding uses only the frames where it talks alone when there
// are more than this many (else all its frames).
constexpr size_t kMinCleanFrames = 2;
// An embedding takes part in clustering when its speaker talks alone for at
// least this share of the window.
constexpr double kMinCleanShare = 0.2;
// VBx settings (acoustic scaling, speaker regularisation, start smoothing).
constexpr double kVbxFa = 0.07, kVbxFb = 0.8, kVbxSmoothing = 7.0;
constexpr size_t kVbxIterations = 20;
constexpr double kVbxTolerance = 1e-4;
constexpr double kMinPrior = 1e-7;

void throwIfCancelled(const SpeakerDiarizer::CancelCheck &cancelled)
{
    if (cancelled && cancelled())
        throw MlError(MlErrorCode::Cancelled, "diarization cancelled");
}

std::vector<double> normalised(const std::vector<float> &v)
{
    double norm = 0;
    for (float x : v)
        norm += double(x) * x;
    norm = std::sqrt(norm);
    std::vector<double> out(v.size());
    for (size_t i = 0; i < v.size(); ++i)
        out[i] = norm > 0 ? v[i] / norm : 0.0;
    return out;
}

double frameMiddleSeconds(size_t frame)
{
    return (double(frame) * SegmentationModel::kFrameStep + SegmentationModel::kReceptiveField / 2.0) /
           double(kSampleRate);
}

size_t firstGlobalFrame(size_t chunkStart)
{
    return size_t(std::lround(double(chunkStart) / double(SegmentationModel::kFrameStep)));
}

} // namespace

std::optional<std::pair<std::filesystem::path, std::filesystem::path>>
SpeakerDiarizer::findPldaFiles(const std::filesystem::path &folder)
{
    std::error_code error;
    if (folder.empty() || !std::filesystem::is_directory(folder, error))
        return std::nullopt;
    std::optional<std::filesystem::path> transform, plda;
    std::filesystem::recursive_directory_iterator it(folder, error), end;
    for (; !error && it != end; it.increment(error)) {
        if (it.depth() > 3) {
            it.disable_recursion_pending();
            continue;
        }
        const auto name = it->path().filename().string();
        if (name == "xvec_transform.npz" && !transform)
            transform = it->path();
        else if (name == "plda.npz" && !plda)
            plda = it->path();
    }
    if (transform && plda)
        return std::make_pair(*transform, *plda);
    return std::nullopt;
}

std::unique_ptr<SpeakerDiarizer> SpeakerDiarizer::load(const DiarizerFolders &folders, size_t threads)
{
    auto segmentation = SegmentationModel::loadFolder(folders.segmentation);
    auto embedding = SpeakerEmbeddingModel::loadFolder(folders.embedding);
    std::optional<Plda> plda;
    if (const auto files = findPldaFiles(folders.plda)) {
        plda = Plda::load(files->first, files->second);
        if (plda->inputDimension() != embedding->dimension())
            throw MlError(MlErrorCode::InvalidModelFile, files->first.string() + ": the transform takes " +
                                                             std::to_string(plda->inputDimension()) +
                                                             " values, the embeddings have " +
                                                             std::to_string(embedding->dimension()));
    }
    return std::make_unique<SpeakerDiarizer>(std::move(segmentation), std::move(embedding), std::move(plda),
                                             threads);
}

bool SpeakerDiarizer::isCompleteModelFolders(const DiarizerFolders &folders, std::string *reason)
{
    try {
        load(folders, 1);
        return true;
    } catch (const std::exception &error) {
        if (reason)
            *reason = error.what();
        return false;
    }
}

SpeakerDiarizer::SpeakerDiarizer(std::shared_ptr<const SegmentationModel> segmentation,
                                 std::shared_ptr<const SpeakerEmbeddingModel> embedding,
                                 std::optional<Plda> plda, size_t threads)
    : m_segmentation(std::move(segmentation)), m_embedding(std::move(embedding)), m_plda(std::move(plda)),
      m_pool(std::make_unique<ThreadPool>(threads))
{}

SpeakerDiarizer::~SpeakerDiarizer() = default;

std::vector<size_t> SpeakerDiarizer::windowStarts(size_t samples)
{
    const size_t window = SegmentationModel::kChunkSamples;
    std::vector<size_t> starts{0};
    if (samples <= window)
        return starts;
    const size_t full = 1 + (samples - window) / kWindowStep;
    for (size_t c = 1; c < full; ++c)
        starts.push_back(c * kWindowStep);
    if ((samples - window) % kWindowStep > 0)
        starts.push_back(full * kWindowStep);
    return starts;
}

SpeakerDiarizer::Segmentation SpeakerDiarizer::segment(std::span<const float> pcm,
                                                       const CancelCheck &cancelled)
{
    Segmentation result;
    result.chunkStarts = windowStarts(pcm.size());
    result.frames = SegmentationModel::frameCount(SegmentationModel::kChunkSamples);
    result.active.assign(result.chunkStarts.size() * result.frames * kSpeakers, 0);
    std::vector<float> chunk(SegmentationModel::kChunkSamples);
    for (size_t c = 0; c < result.chunkStarts.size(); ++c) {
        throwIfCancelled(cancelled);
        const size_t start = result.chunkStarts[c];
        const size_t count = std::min(chunk.size(), pcm.size() - start);
        std::copy_n(pcm.data() + start, count, chunk.begin());
        std::fill(chunk.begin() + ptrdiff_t(count), chunk.end(), 0.0f);
        const auto logProbabilities = m_segmentation->forward(*m_pool, chunk);
        for (size_t f = 0; f < result.frames; ++f) {
            const float *row = logProbabilities.data() + f * SegmentationModel::kClassCount;
            const size_t best = size_t(std::max_element(row, row + SegmentationModel::kClassCount) - row);
            const uint8_t speakers = SegmentationModel::classSpeakers(best);
            for (size_t s = 0; s < kSpeakers; ++s)
                result.active[(c * result.frames + f) * kSpeakers + s] = (speakers >> s) & 1;
        }
    }
    return result;
}

std::pair<std::vector<int>, size_t> SpeakerDiarizer::cluster(std::span<const float> pcm,
                                                             const Segmentation &segmentation,
                                                             const DiarizationOptions &options,
                                                             const CancelCheck &cancelled)
{
    const size_t chunks = segmentation.chunkStarts.size(), frames = segmentation.frames;
    const size_t dims = m_embedding->dimension();
    // Embeddings of every (window, local speaker) that talks at all.
    std::vector<std::vector<float>> embeddings(chunks * kSpeakers);
    std::vector<size_t> training;
    std::vector<float> chunk(SegmentationModel::kChunkSamples), weights(frames);
    for (size_t c = 0; c < chunks; ++c) {
        throwIfCancelled(cancelled);
        size_t activeFrames[kSpeakers] = {}, cleanFrames[kSpeakers] = {};
        for (size_t f = 0; f < frames; ++f) {
            size_t talking = 0;
            for (size_t s = 0; s < kSpeakers; ++s)
                talking += segmentation.at(c, f, s);
            for (size_t s = 0; s < kSpeakers; ++s) {
                activeFrames[s] += segmentation.at(c, f, s);
                cleanFrames[s] += segmentation.at(c, f, s) && talking == 1;
            }
        }
        if (std::all_of(activeFrames, activeFrames + kSpeakers, [](size_t n) { return n == 0; }))
            continue;
        const size_t start = segmentation.chunkStarts[c];
        const size_t count = std::min(chunk.size(), pcm.size() - start);
        std::copy_n(pcm.data() + start, count, chunk.begin());
        std::fill(chunk.begin() + ptrdiff_t(count), chunk.end(), 0.0f);
        const auto map = m_embedding->features(*m_pool, chunk);
        for (size_t s = 0; s < kSpeakers; ++s) {
            if (activeFrames[s] == 0)
                continue;
            const bool cleanOnly = cleanFrames[s] > kMinCleanFrames;
            for (size_t f = 0; f < frames; ++f) {
                size_t talking = 0;
                for (size_t other = 0; other < kSpeakers; ++other)
                    talking += segmentation.at(c, f, other);
                weights[f] = segmentation.at(c, f, s) && (!cleanOnly || talking == 1) ? 1.0f : 0.0f;
            }
            embeddings[c * kSpeakers + s] = m_embedding->pool(map, weights);
            if (double(cleanFrames[s]) >= kMinCleanShare * double(frames))
                training.push_back(c * kSpeakers + s);
        }
    }

    std::vector<int> assignment(chunks * kSpeakers, -1);
    if (training.size() < 2) {
        // Too little clean speech to tell voices apart: one speaker.
        for (size_t i = 0; i < embeddings.size(); ++i)
            if (!embeddings[i].empty())
                assignment[i] = 0;
        return {assignment, 1};
    }

    const size_t rows = training.size();
    std::vector<double> normed(rows * dims);
    for (size_t r = 0; r < rows; ++r) {
        const auto n = normalised(embeddings[training[r]]);
        std::copy(n.begin(), n.end(), normed.begin() + ptrdiff_t(r * dims));
    }
    const auto labels = clustering::agglomerate(normed, rows, dims, options.threshold);
    const size_t ahcClusters = size_t(*std::max_element(labels.begin(), labels.end())) + 1;

    // Cluster centroids over the raw embeddings, weighted by responsibility.
    std::vector<double> centroids;
    auto addCentroid = [&](const std::function<double(size_t)> &weight) {
        std::vector<double> sum(dims, 0.0);
        double total = 0;
        for (size_t r = 0; r < rows; ++r) {
            const double w = weight(r);
            total += w;
            for (size_t d = 0; d < dims; ++d)
                sum[d] += w * embeddings[training[r]][d];
        }
        for (double &value : sum)
            value /= total;
        centroids.insert(centroids.end(), sum.begin(), sum.end());
    };
    if (m_plda) {
        const size_t featureDims = m_plda->dimension();
        std::vector<double> features(rows * featureDims);
        for (size_t r = 0; r < rows; ++r) {
            const auto f = m_plda->transform(embeddings[training[r]].data());
            std::copy(f.begin(), f.end(), features.begin() + ptrdiff_t(r * featureDims));
        }
        const auto init = clustering::smoothedOneHot(labels, ahcClusters, kVbxSmoothing);
        const auto result = clustering::vbx(features, rows, featureDims, m_plda->phi(), init, ahcClusters,
                                            kVbxFa, kVbxFb, kVbxIterations, kVbxTolerance);
        for (size_t k = 0; k < ahcClusters; ++k)
            if (result.priors[k] > kMinPrior)
                addCentroid([&](size_t r) { return result.responsibilities[r * ahcClusters + k]; });
    } else {
        for (size_t k = 0; k < ahcClusters; ++k)
            addCentroid([&](size_t r) { return labels[r] == int(k) ? 1.0 : 0.0; });
    }
    size_t clusters = centroids.size() / dims;
    const size_t minClusters = std::clamp<size_t>(options.minSpeakers, 1, rows);
    const size_t maxClusters = std::clamp<size_t>(options.maxSpeakers, minClusters, rows);
    if (clusters < minClusters || clusters > maxClusters) {
        clusters = std::clamp(clusters, minClusters, maxClusters);
        centroids = clustering::kmeans(normed, rows, dims, clusters, 42);
        clusters = centroids.size() / dims;
    }

    // Each local speaker of a window takes a different cluster, by cosine similarity.
    std::vector<std::vector<double>> unitCentroids(clusters);
    for (size_t k = 0; k < clusters; ++k) {
        std::vector<float> centroid(centroids.begin() + ptrdiff_t(k * dims),
                                    centroids.begin() + ptrdiff_t((k + 1) * dims));
        unitCentroids[k] = normalised(centroid);
    }
    for (size_t c = 0; c < chunks; ++c) {
        std::vector<double> scores(kSpeakers * clusters, 0.0);
        std::vector<bool> active(kSpeakers, false);
        for (size_t s = 0; s < kSpeakers; ++s) {
            const auto &embedding = embeddings[c * kSpeakers + s];
            if (embedding.empty())
                continue;
            active[s] = true;
            const auto unit = normalised(embedding);
            for (size_t k = 0; k < clusters; ++k) {
                double cosine = 0;
                for (size_t d = 0; d < dims; ++d)
                    cosine += unit[d] * unitCentroids[k][d];
                scores[s * clusters + k] = 1.0 + cosine;
            }
        }
        const auto chosen = clustering::assignDistinct(scores, kSpeakers, clusters, active);
        std::copy(chosen.begin(), chosen.end(), assignment.begin() + ptrdiff_t(c * kSpeakers));
    }
    return {assignment, clusters};
}

std::vector<SpeakerTurn> SpeakerDiarizer::reconstruct(const Segmentation &segmentation,
                                                      const std::vector<int> &clusters, size_t clusterCount,
                                                      double durationSeconds)
{
    const size_t chunks = segmentation.chunkStarts.size(), frames = segmentation.frames;
    if (chunks == 0 || clusterCount == 0)
        return {};
    const size_t total = firstGlobalFrame(segmentation.chunkStarts.back()) + frames;
    // Mean number of speakers per frame over the windows that cover it, and the
    // summed activity of each cluster.
    std::vector<double> speakerSum(total, 0.0), activity(total * clusterCount, 0.0);
    std::vector<size_t> windows(total, 0);
    for (size_t c = 0; c < chunks; ++c) {
        const size_t offset = firstGlobalFrame(segmentation.chunkStarts[c]);
        for (size_t f = 0; f < frames; ++f) {
            const size_t t = offset + f;
            ++windows[t];
            std::vector<uint8_t> clusterActive(clusterCount, 0);
            for (size_t s = 0; s < kSpeakers; ++s) {
                const uint8_t on = segmentation.at(c, f, s);
                speakerSum[t] += on;
                const int k = clusters[c * kSpeakers + s];
                if (on && k >= 0 && size_t(k) < clusterCount)
                    clusterActive[size_t(k)] = 1;
            }
            for (size_t k = 0; k < clusterCount; ++k)
                activity[t * clusterCount + k] += clusterActive[k];
        }
    }
    // Each frame keeps its `count` most active clusters.
    std::vector<uint8_t> on(total * clusterCount, 0);
    std::vector<size_t> order(clusterCount);
    for (size_t t = 0; t < total; ++t) {
        if (windows[t] == 0)
            continue;
        const auto count = size_t(std::lround(speakerSum[t] / double(windows[t])));
        std::iota(order.begin(), order.end(), size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return activity[t * clusterCount + a] > activity[t * clusterCount + b];
        });
        for (size_t i = 0; i < std::min(count, clusterCount); ++i)
            if (activity[t * clusterCount + order[i]] > 0)
                on[t * clusterCount + order[i]] = 1;
    }
    // Runs of active frames become turns, from the middle of the first frame
    // to the middle of the first frame after it.
    std::vector<SpeakerTurn> turns;
    for (size_t k = 0; k < clusterCount; ++k)
        for (size_t t = 0; t < total;) {
            if (!on[t * clusterCount + k]) {
                ++t;
                continue;
            }
            size_t end = t;
            while (end < total && on[end * clusterCount + k])
                ++end;
            const double start = frameMiddleSeconds(t);
            const double stop = std::min(frameMiddleSeconds(end < total ? end : total - 1), durationSeconds);
            if (stop > start)
                turns.push_back({start, stop, int(k)});
            t = end;
        }
    std::sort(turns.begin(), turns.end(), [](const SpeakerTurn &a, const SpeakerTurn &b) {
        return a.start != b.start ? a.start < b.start : a.speaker < b.speaker;
    });
    // Number the speakers in order of their first turn.
    std::map<int, int> numbering;
    for (auto &turn : turns) {
        const auto [it, added] = numbering.emplace(turn.speaker, int(numbering.size()));
        turn.speaker = it->second;
    }
    return turns;
}

std::vector<SpeakerTurn> SpeakerDiarizer::diarize(std::span<const float> pcm16k,
                                                  const DiarizationOptions &options,
                                                  const CancelCheck &cancelled)
{
    if (pcm16k.empty())
        return {};
    std::lock_guard lock(m_mutex);
    const auto segmentation = segment(pcm16k, cancelled);
    const auto [clusters, clusterCount] = cluster(pcm16k, segmentation, options, cancelled);
    return reconstruct(segmentation, clusters, clusterCount, double(pcm16k.size()) / double(kSampleRate));
}

} // namespace quelton::ml
