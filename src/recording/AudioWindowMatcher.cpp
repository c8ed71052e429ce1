#include "recording/AudioWindowMatcher.h"

#include "platform/media/AudioReader.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaProbe.h"
#include "store/DebugLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace quelton::AudioWindowMatcher {

namespace {

using namespace detail;

QString errorMessage(int code)
{
    switch (code) {
    case 2001:
        return QStringLiteral("Failed to create target format");
    case 2002:
        return QStringLiteral("Failed to allocate input buffer");
    case 2003:
        return QStringLiteral("Failed to create audio converter");
    case 2004:
        return QStringLiteral("Failed to allocate output buffer");
    }
    return QStringLiteral("Unknown error");
}

float similarityOf(float sumAA, float sumBB, float sumAB)
{
    const float p = sumBB * sumAA;
    return p > 0 ? std::fabs(sumAB / std::sqrt(p)) : 0.0f;
}

// Sums of a², b² and ab over n pairs of contiguous floats.
struct Sums
{
    float aa = 0, bb = 0, ab = 0;
};

#if defined(__GNUC__)
typedef float Vec8 __attribute__((vector_size(32)));

// Sum of the 8 lanes (taken through memory: no vector crosses a call).
inline float horizontalSum(const void *vector)
{
    float lanes[8];
    std::memcpy(lanes, vector, sizeof lanes);
    float total = 0;
    for (float lane : lanes) {
        total += lane;
    }
    return total;
}

#if defined(__x86_64__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
Sums sumProducts(const float *a, const float *b, int n)
{
    Vec8 aa0 = {}, bb0 = {}, ab0 = {}, aa1 = {}, bb1 = {}, ab1 = {};
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        Vec8 x0, y0, x1, y1;
        std::memcpy(&x0, a + i, sizeof x0);
        std::memcpy(&y0, b + i, sizeof y0);
        std::memcpy(&x1, a + i + 8, sizeof x1);
        std::memcpy(&y1, b + i + 8, sizeof y1);
        aa0 += x0 * x0;
        bb0 += y0 * y0;
        ab0 += x0 * y0;
        aa1 += x1 * x1;
        bb1 += y1 * y1;
        ab1 += x1 * y1;
    }
    const Vec8 aa = aa0 + aa1, bb = bb0 + bb1, ab = ab0 + ab1;
    Sums sums{horizontalSum(&aa), horizontalSum(&bb), horizontalSum(&ab)};
    for (; i < n; ++i) {
        sums.aa += a[i] * a[i];
        sums.bb += b[i] * b[i];
        sums.ab += a[i] * b[i];
    }
    return sums;
}
#else
Sums sumProducts(const float *a, const float *b, int n)
{
    Sums sums;
    for (int i = 0; i < n; ++i) {
        sums.aa += a[i] * a[i];
        sums.bb += b[i] * b[i];
        sums.ab += a[i] * b[i];
    }
    return sums;
}
#endif

std::vector<float> everySecondSample(std::span<const float> signal, size_t count)
{
    std::vector<float> even((count + 1) / 2);
    for (size_t i = 0; i < even.size(); ++i) {
        even[i] = signal[2 * i];
    }
    return even;
}

QString twoDecimals(double value)
{
    return QString::asprintf("%.2f", value);
}

} // namespace

Error::Error(int code) : std::runtime_error(errorMessage(code).toStdString()), m_code(code) {}

namespace detail {

float bestSimilarity(const float *micEven, const float *sysEven)
{
    float best = 0;
    for (int lag = -kMaxLag; lag <= kMaxLag; lag += kLagStep) {
        const int overlap = kWindowSamples - std::abs(lag);
        if (overlap < 1) {
            continue;
        }
        // Every second sample of the overlap; offsets are even, so they land on the even samples.
        const int pairs = (overlap + 1) / 2;
        const Sums sums = sumProducts(micEven + std::max(-lag, 0) / 2, sysEven + std::max(lag, 0) / 2, pairs);
        best = std::max(best, similarityOf(sums.aa, sums.bb, sums.ab));
    }
    return best;
}

float bestSimilarityScalar(const float *mic, const float *sys)
{
    float best = 0;
    for (int lag = -kMaxLag; lag <= kMaxLag; lag += kLagStep) {
        const int overlap = kWindowSamples - std::abs(lag);
        if (overlap < 1) {
            continue;
        }
        float sumAA = 0, sumBB = 0, sumAB = 0;
        for (int j = 0; j < overlap; j += 2) {
            const float a = mic[std::max(-lag, 0) + j];
            const float b = sys[std::max(lag, 0) + j];
            sumBB += b * b;
            sumAA += a * a;
            sumAB += a * b;
        }
        best = std::max(best, similarityOf(sumAA, sumBB, sumAB));
    }
    return best;
}

} // namespace detail

std::vector<float> loadAndConvertAudio(const QString &path, double sampleRate)
{
    if (!std::isfinite(sampleRate) || sampleRate < 1 || sampleRate > 768000) {
        throw Error(2001);
    }
    const PcmFormat target{int(std::lround(sampleRate)), 1, SampleFormat::Float32, true};
    std::vector<float> samples;
    try {
        AudioReader reader(path, target);
        constexpr size_t kBlock = 16384;
        for (;;) {
            const size_t used = samples.size();
            samples.resize(used + kBlock);
            const int64_t got = reader.read(std::span<float>(samples.data() + used, kBlock));
            samples.resize(used + size_t(got));
            if (got == 0) {
                break;
            }
        }
    } catch (const MediaError &error) {
        if (error.kind() == MediaError::Kind::ConverterFailed) {
            throw Error(2003);
        }
        throw;
    } catch (const std::bad_alloc &) {
        throw Error(samples.empty() ? 2002 : 2004);
    }
    return samples;
}

Summary computeSummary(const QString &micPath, const QString &sysPath, float similarityThreshold,
                       float forceThreshold)
{
    debugLogThreadInfo(QStringLiteral("inside computeSummary"));
    const std::vector<float> mic = loadAndConvertAudio(micPath, kWindowSamples);
    const std::vector<float> sys = loadAndConvertAudio(sysPath, kWindowSamples);
    return compareSignals(mic, sys, similarityThreshold, forceThreshold);
}

Summary compareSignals(std::span<const float> mic, std::span<const float> sys, float similarityThreshold,
                       float forceThreshold)
{
    Summary summary;
    summary.similarityThreshold = similarityThreshold;
    summary.forceThreshold = forceThreshold;
    const size_t length = std::min(mic.size(), sys.size());
    if (length < size_t(kWindowSamples)) {
        return summary;
    }
    summary.windowCount = int(length / kWindowSamples);
    const size_t compared = size_t(summary.windowCount) * kWindowSamples;
    const std::vector<float> micEven = everySecondSample(mic, compared);
    const std::vector<float> sysEven = everySecondSample(sys, compared);

    int bestWindow = -1;
    float sum = 0;
    for (int w = 0; w < summary.windowCount; ++w) {
        const size_t start = size_t(w) * kWindowSamples / 2;
        const float best = bestSimilarity(micEven.data() + start, sysEven.data() + start);
        debugLog(QStringLiteral("[dedupe-audio] win=%1 sim=%2").arg(w).arg(twoDecimals(best)));
        if (best >= similarityThreshold) {
            ++summary.aboveThresholdCount;
            summary.dropWindows.insert(w);
            debugLog(QStringLiteral("[dedupe-audio] drop win=%1 sim=%2").arg(w).arg(twoDecimals(best)));
        }
        if (best >= forceThreshold) {
            ++summary.aboveForceThresholdCount;
        }
        if (best > summary.maxSimilarity) {
            summary.maxSimilarity = best;
            bestWindow = w;
        }
        sum += best;
    }
    summary.meanSimilarity = sum / float(summary.windowCount);
    debugLog(QStringLiteral("[dedupe-audio] summary windows=%1 maxSim=%2 meanSim=%3 bestWin=%4 threshold=%5 "
                            "force=%6 above=%7 aboveForce=%8")
                 .arg(summary.windowCount)
                 .arg(twoDecimals(summary.maxSimilarity), twoDecimals(summary.meanSimilarity))
                 .arg(bestWindow)
                 .arg(twoDecimals(similarityThreshold), twoDecimals(forceThreshold))
                 .arg(summary.aboveThresholdCount)
                 .arg(summary.aboveForceThresholdCount));
    return summary;
}

ForceDecision applyForceRule(const Summary &summary)
{
    ForceDecision decision;
    decision.dropWindows = summary.dropWindows;
    if (summary.windowCount >= 1) {
        decision.ratio = double(summary.aboveForceThresholdCount) / double(summary.windowCount);
        if (decision.ratio >= 0.7) {
            decision.forcedAll = true;
            decision.dropWindows.clear();
            for (int w = 0; w < summary.windowCount; ++w) {
                decision.dropWindows.insert(w);
            }
        }
    }
    return decision;
}

ForceDecision checkChunks(const QString &micPath, const QString &sysPath, float similarityThreshold,
                          float forceThreshold)
{
    const Summary summary = computeSummary(micPath, sysPath, similarityThreshold, forceThreshold);
    ForceDecision decision = applyForceRule(summary);
    if (decision.forcedAll) {
        double micSeconds = 0;
        try {
            micSeconds = MediaProbe::probe(micPath).durationSeconds;
        } catch (const MediaError &) {
        }
        if (micSeconds < summary.windowCount + 1.0)
            decision.dropWindows.insert(summary.windowCount);
    }
    return decision;
}

} // namespace quelton::AudioWindowMatcher
