#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quelton::ml {

// The recogniser's front end: pre-emphasis, centred STFT with zero padding, a
// symmetric Hann window centred in the FFT frame, power spectrum, a Slaney mel
// filterbank with Slaney area normalisation (computed here, never stored in a
// model folder), log with a small guard, and per-feature normalisation over the
// clip (mean and unbiased standard deviation, plus a small constant).
struct MelSettings
{
    int sampleRate = 16000;
    size_t melCount = 128;
    size_t windowLength = 400;
    size_t hopLength = 160;
    size_t fftSize = 512;
    float preemphasis = 0.97f;
    bool normalizePerFeature = true;
    float logGuard = 5.9604645e-8f; // 2^-24
};

// Immutable after construction; compute() is safe from any thread.
class MelSpectrogram
{
public:
    explicit MelSpectrogram(const MelSettings &settings = {});

    const MelSettings &settings() const { return m_settings; }
    // Frames that carry audio for a clip of `samples` samples (the centred STFT
    // has one more, which only holds padding).
    size_t frameCount(size_t samples) const { return samples / m_settings.hopLength; }
    // Features of a mono clip in [-1, 1]: frameCount() rows of melCount values.
    std::vector<float> compute(std::span<const float> pcm) const;
    // melCount rows of fftSize/2 + 1 weights.
    const std::vector<float> &filterbank() const { return m_filterbank; }

private:
    MelSettings m_settings;
    std::vector<float> m_window; // fftSize values, the Hann window centred and zero-padded
    std::vector<float> m_filterbank;
    std::vector<size_t> m_bandFirst, m_bandEnd; // non-zero weights of each filter
};

} // namespace quelton::ml
