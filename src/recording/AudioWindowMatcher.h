#pragma once

#include <QSet>
#include <QString>

#include <span>
#include <stdexcept>
#include <vector>

namespace quelton {

// The echo check: compares a microphone chunk with the system-audio chunk of
// the same period, one second at a time, and names the seconds in which the
// microphone mostly repeats the system audio (speakers heard by the mic).
//
// Both files are read as 16 kHz mono float. Window w covers seconds w to
// w + 1 of both; its similarity is the best normalised cross-correlation over
// lags of -0.5 s to +0.5 s in 1 ms steps, taken over every second sample.
//
// Threads: every function is synchronous, processor-bound and reentrant;
// call it off the GUI thread.
namespace AudioWindowMatcher {

struct Summary
{
    QSet<int> dropWindows;            // windows whose similarity reached similarityThreshold
    int windowCount = 0;              // whole windows compared
    float maxSimilarity = 0;          // highest window similarity (0 when none exceeded 0)
    float meanSimilarity = 0;         // mean of the window similarities
    int aboveThresholdCount = 0;      // windows with similarity >= similarityThreshold
    int aboveForceThresholdCount = 0; // windows with similarity >= forceThreshold
    float similarityThreshold = 0;
    float forceThreshold = 0;
};

// Errors of loadAndConvertAudio with the domain "Quelt" and these codes:
// 2001 "Failed to create target format", 2002 "Failed to allocate input
// buffer", 2003 "Failed to create audio converter", 2004 "Failed to allocate
// output buffer". Errors of opening and reading the file (MediaError) are
// passed on unchanged.
class Error : public std::runtime_error
{
public:
    explicit Error(int code);
    int code() const { return m_code; }
    static QString domain() { return QStringLiteral("Quelt"); }

private:
    int m_code;
};

// The whole file as mono float samples at `sampleRate`.
std::vector<float> loadAndConvertAudio(const QString &path, double sampleRate);

// Loads both files at 16 kHz (the system file only when the microphone file
// could be read) and compares them. Throws what loadAndConvertAudio throws.
Summary computeSummary(const QString &micPath, const QString &sysPath, float similarityThreshold,
                       float forceThreshold);

// The comparison alone, on two 16 kHz mono signals.
Summary compareSignals(std::span<const float> mic, std::span<const float> sys, float similarityThreshold,
                       float forceThreshold);

// What the new-chunk processing does with a summary: when at least 70 % of
// the windows reach the force threshold, every window is dropped.
struct ForceDecision
{
    QSet<int> dropWindows;
    bool forcedAll = false;
    double ratio = 0; // aboveForceThresholdCount / windowCount (0 without windows)
};
ForceDecision applyForceRule(const Summary &summary);

// The echo check of a microphone chunk against the system-audio chunk
// recorded with it: computeSummary with the force rule applied. When the
// whole chunk goes, so does its last part-second (too short for a window of
// its own) if the microphone chunk ends there. Throws what computeSummary
// throws.
ForceDecision checkChunks(const QString &micPath, const QString &sysPath, float similarityThreshold,
                          float forceThreshold);

namespace detail {
constexpr int kWindowSamples = 16000;
constexpr int kMaxLag = 8000;
constexpr int kLagStep = 16;

// Best similarity of one window over all lags. `micEven` and `sysEven` hold
// every second sample of the signals (index i is sample 2i) and point at the
// window's start. Vectorised.
float bestSimilarity(const float *micEven, const float *sysEven);
// The same, written plainly over the full-rate signals, for comparison.
float bestSimilarityScalar(const float *mic, const float *sys);
} // namespace detail

} // namespace AudioWindowMatcher
} // namespace quelton
