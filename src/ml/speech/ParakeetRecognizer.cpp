#include "ml/speech/ParakeetRecognizer.h"

#include "ml/MlError.h"

#include <algorithm>
#include <cmath>

namespace quelton::ml {

namespace {

std::string trimmed(const std::string &text)
{
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

void throwIfCancelled(const ParakeetRecognizer::CancelCheck &cancelled)
{
    if (cancelled && cancelled())
        throw MlError(MlErrorCode::Cancelled, "recognition cancelled");
}

// Two windows place the same token within a few encoder frames of each other.
constexpr double kMatchSeconds = 0.25;

bool sameToken(const RecognizedToken &a, const RecognizedToken &b)
{
    return a.id == b.id && std::abs(a.start - b.start) < kMatchSeconds;
}

} // namespace

std::vector<RecognizedWord> RecognitionResult::words() const
{
    std::vector<RecognizedWord> words;
    size_t tokenCount = 0;
    double confidenceSum = 0;
    auto close = [&] {
        if (tokenCount == 0)
            return;
        words.back().text = trimmed(words.back().text);
        words.back().confidence = float(confidenceSum / double(tokenCount));
        if (words.back().text.empty())
            words.pop_back();
        tokenCount = 0;
        confidenceSum = 0;
    };
    for (const auto &token : tokens) {
        if (tokenCount == 0 || (!token.text.empty() && token.text.front() == ' ')) {
            close();
            words.push_back({{}, token.start, token.end, 0});
        }
        words.back().text += token.text;
        words.back().end = token.end;
        confidenceSum += token.confidence;
        ++tokenCount;
    }
    close();
    return words;
}

std::unique_ptr<ParakeetRecognizer> ParakeetRecognizer::load(const std::filesystem::path &folder,
                                                             const RecognizerSettings &settings)
{
    return std::make_unique<ParakeetRecognizer>(ParakeetModel::loadFolder(folder), settings);
}

bool ParakeetRecognizer::isCompleteModelFolder(const std::filesystem::path &folder, std::string *reason)
{
    try {
        ParakeetModel::loadFolder(folder);
        return true;
    } catch (const std::exception &error) {
        if (reason)
            *reason = error.what();
        return false;
    }
}

ParakeetRecognizer::ParakeetRecognizer(std::shared_ptr<const ParakeetModel> model,
                                       const RecognizerSettings &settings)
    : m_model(std::move(model)), m_settings(settings), m_mel(m_model->config().mel),
      m_pool(std::make_unique<ThreadPool>(settings.threads))
{
    if (!(m_settings.windowSeconds > 0) || !(m_settings.overlapSeconds >= 0) ||
        m_settings.overlapSeconds * 2 >= m_settings.windowSeconds)
        throw MlError(MlErrorCode::InvalidArgument,
                      "recognition windows must be longer than twice their overlap");
}

ParakeetRecognizer::~ParakeetRecognizer() = default;

std::vector<RecognizedToken> ParakeetRecognizer::recognizeWindow(std::span<const float> pcm16k)
{
    const auto &config = m_model->config();
    const size_t frames = m_mel.frameCount(pcm16k.size());
    if (frames == 0)
        return {};
    const auto features = m_mel.compute(pcm16k);
    const auto encoded = m_model->encode(*m_pool, m_state, features, frames);
    const size_t length = config.encodedLength(frames);
    auto decoded = m_model->decodeGreedy(*m_pool, m_state, encoded, length, m_settings.maxSymbolsPerStep);
    std::vector<RecognizedToken> tokens;
    tokens.reserve(decoded.size());
    const double frameSeconds = config.frameSeconds();
    for (const auto &token : decoded)
        tokens.push_back({token.id, config.vocabulary[size_t(token.id)], double(token.frame) * frameSeconds,
                          double(token.frame + token.duration) * frameSeconds, token.confidence});
    return tokens;
}

RecognitionResult ParakeetRecognizer::recognize(std::span<const float> pcm16k, const CancelCheck &cancelled)
{
    size_t position = 0;
    return recognize(
        [&](float *samples, size_t capacity) {
            const size_t count = std::min(capacity, pcm16k.size() - position);
            std::copy_n(pcm16k.data() + position, count, samples);
            position += count;
            return count;
        },
        cancelled);
}

RecognitionResult ParakeetRecognizer::recognize(const SampleReader &read, const CancelCheck &cancelled)
{
    std::lock_guard lock(m_mutex);
    const double rate = m_model->config().mel.sampleRate;
    const size_t window = size_t(m_settings.windowSeconds * rate);
    const size_t overlap = size_t(m_settings.overlapSeconds * rate);
    std::vector<float> buffer;
    buffer.reserve(window);
    bool ended = false;
    auto fill = [&] {
        while (buffer.size() < window && !ended) {
            const size_t before = buffer.size();
            buffer.resize(window);
            const size_t count = read(buffer.data() + before, window - before);
            buffer.resize(before + std::min(count, window - before));
            ended = count == 0;
        }
    };

    RecognitionResult result;
    size_t windowStart = 0;
    fill();
    while (!buffer.empty()) {
        throwIfCancelled(cancelled);
        auto tokens = recognizeWindow(buffer);
        const double offset = double(windowStart) / rate;
        for (auto &token : tokens) {
            token.start += offset;
            token.end += offset;
        }
        mergeWindow(result.tokens, tokens, m_settings.overlapSeconds);
        if (ended && buffer.size() < window)
            break; // that window held the rest of the audio
        // Keep the overlap and read on.
        const size_t advance = buffer.size() - overlap;
        buffer.erase(buffer.begin(), buffer.begin() + ptrdiff_t(advance));
        windowStart += advance;
        fill();
        if (buffer.size() <= overlap)
            break; // nothing new after the last window
    }
    for (const auto &token : result.tokens)
        result.text += token.text;
    result.text = trimmed(result.text);
    return result;
}

void ParakeetRecognizer::mergeWindow(std::vector<RecognizedToken> &merged,
                                     const std::vector<RecognizedToken> &next, double overlapSeconds)
{
    if (next.empty())
        return;
    if (merged.empty()) {
        merged = next;
        return;
    }
    const double earlierEnd = merged.back().end, laterStart = next.front().start;
    if (earlierEnd <= laterStart) {
        merged.insert(merged.end(), next.begin(), next.end());
        return;
    }
    // The stretch both windows may have heard.
    size_t firstA = merged.size();
    while (firstA > 0 && merged[firstA - 1].end > laterStart - overlapSeconds)
        --firstA;
    size_t countB = 0;
    while (countB < next.size() && next[countB].start < earlierEnd + overlapSeconds)
        ++countB;
    const size_t countA = merged.size() - firstA;

    std::vector<std::pair<size_t, size_t>> pairs;
    if (countA >= 1 && countB >= 1) {
        std::vector<std::vector<uint32_t>> table(countA + 1, std::vector<uint32_t>(countB + 1, 0));
        for (size_t i = 1; i <= countA; ++i)
            for (size_t j = 1; j <= countB; ++j)
                table[i][j] = sameToken(merged[firstA + i - 1], next[j - 1])
                                  ? table[i - 1][j - 1] + 1
                                  : std::max(table[i - 1][j], table[i][j - 1]);
        for (size_t i = countA, j = countB; i > 0 && j > 0;) {
            if (sameToken(merged[firstA + i - 1], next[j - 1])) {
                pairs.emplace_back(firstA + i - 1, j - 1);
                --i;
                --j;
            } else if (table[i - 1][j] > table[i][j - 1]) {
                --i;
            } else {
                --j;
            }
        }
        std::reverse(pairs.begin(), pairs.end());
    }

    std::vector<RecognizedToken> result(merged.begin(), merged.begin() + ptrdiff_t(firstA));
    if (pairs.empty()) {
        const double cut = (earlierEnd + laterStart) / 2;
        for (size_t i = firstA; i < merged.size(); ++i)
            if (merged[i].start < cut)
                result.push_back(merged[i]);
        for (const auto &token : next)
            if (token.start >= cut)
                result.push_back(token);
        merged = std::move(result);
        return;
    }
    // Before the first match the earlier window has heard more; after the last
    // one the later window has. Between matches the longer run wins.
    result.insert(result.end(), merged.begin() + ptrdiff_t(firstA),
                  merged.begin() + ptrdiff_t(pairs.front().first));
    for (size_t p = 0; p < pairs.size(); ++p) {
        result.push_back(merged[pairs[p].first]);
        if (p + 1 < pairs.size()) {
            const size_t gapA = pairs[p + 1].first - pairs[p].first - 1;
            const size_t gapB = pairs[p + 1].second - pairs[p].second - 1;
            if (gapB > gapA)
                result.insert(result.end(), next.begin() + ptrdiff_t(pairs[p].second + 1),
                              next.begin() + ptrdiff_t(pairs[p + 1].second));
            else
                result.insert(result.end(), merged.begin() + ptrdiff_t(pairs[p].first + 1),
                              merged.begin() + ptrdiff_t(pairs[p + 1].first));
        }
    }
    result.insert(result.end(), next.begin() + ptrdiff_t(pairs.back().second + 1), next.end());
    // Matched tokens may sit a frame apart in the two windows: keep the stretch in time order.
    std::stable_sort(result.begin() + ptrdiff_t(firstA), result.end(),
                     [](const RecognizedToken &a, const RecognizedToken &b) { return a.start < b.start; });
    merged = std::move(result);
}

} // namespace quelton::ml
