#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quelton::ml {

// The speaker model's front end, a Kaldi-compatible log mel filterbank: 25 ms
// frames every 10 ms without edge padding, no dither, DC removal and
// pre-emphasis per frame, a Hamming window, power spectrum of a 512-point FFT,
// a triangular filterbank on Kaldi's mel scale from 20 Hz to Nyquist, and the
// log floored at float epsilon. Samples are scaled to the 16-bit range first,
// and the mean over the clip is subtracted from every bin at the end.
struct FbankSettings
{
    int sampleRate = 16000;
    size_t binCount = 80;
    size_t frameLength = 400;
    size_t frameShift = 160;
    size_t fftSize = 512;
    float preemphasis = 0.97f;
    float lowHz = 20.0f;
    float sampleScale = 32768.0f;
    bool subtractMean = true;
};

// Immutable after construction; compute() is safe from any thread.
class KaldiFbank
{
public:
    explicit KaldiFbank(const FbankSettings &settings = {});

    const FbankSettings &settings() const { return m_settings; }
    size_t frameCount(size_t samples) const;
    // frameCount() rows of binCount values for a mono clip in [-1, 1].
    std::vector<float> compute(std::span<const float> pcm) const;

private:
    FbankSettings m_settings;
    std::vector<float> m_window;
    std::vector<float> m_filterbank;            // binCount rows of fftSize/2 + 1 weights
    std::vector<size_t> m_bandFirst, m_bandEnd; // non-zero weights of each filter
};

} // namespace quelton::ml
