#include "ml/audio/KaldiFbank.h"

#include "ml/MlError.h"
#include "ml/audio/FilterBands.h"
#include "ml/audio/RealFft.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace quelton::ml {

namespace {

double kaldiMel(double hz)
{
    return 1127.0 * std::log(1.0 + hz / 700.0);
}

} // namespace

KaldiFbank::KaldiFbank(const FbankSettings &settings) : m_settings(settings)
{
    const auto &s = m_settings;
    if (s.frameLength < 2 || s.frameLength > s.fftSize || s.frameShift == 0 || s.binCount == 0)
        throw MlError(MlErrorCode::UnsupportedModel, "unusable filterbank settings");
    m_window.resize(s.frameLength);
    for (size_t n = 0; n < s.frameLength; ++n)
        m_window[n] =
            float(0.54 - 0.46 * std::cos(2.0 * std::numbers::pi * double(n) / double(s.frameLength - 1)));

    const size_t bins = s.fftSize / 2 + 1;
    const double lowMel = kaldiMel(s.lowHz), highMel = kaldiMel(s.sampleRate / 2.0);
    const double step = (highMel - lowMel) / double(s.binCount + 1);
    const double binWidth = double(s.sampleRate) / double(s.fftSize);
    m_filterbank.assign(s.binCount * bins, 0.0f);
    for (size_t b = 0; b < s.binCount; ++b) {
        const double left = lowMel + double(b) * step, centre = left + step, right = centre + step;
        // The Nyquist bin keeps a zero weight, as in Kaldi.
        for (size_t k = 0; k + 1 < bins; ++k) {
            const double mel = kaldiMel(double(k) * binWidth);
            const double rising = (mel - left) / (centre - left);
            const double falling = (right - mel) / (right - centre);
            m_filterbank[b * bins + k] = float(std::max(0.0, std::min(rising, falling)));
        }
    }
    findBands(m_filterbank, s.binCount, bins, m_bandFirst, m_bandEnd);
}

size_t KaldiFbank::frameCount(size_t samples) const
{
    const auto &s = m_settings;
    return samples < s.frameLength ? 0 : 1 + (samples - s.frameLength) / s.frameShift;
}

std::vector<float> KaldiFbank::compute(std::span<const float> pcm) const
{
    const auto &s = m_settings;
    const size_t frames = frameCount(pcm.size());
    const size_t bins = s.fftSize / 2 + 1;
    std::vector<float> out(frames * s.binCount);
    RealFft fft(s.fftSize);
    std::vector<float> frame(s.fftSize, 0.0f), power(bins);
    std::vector<double> samples(s.frameLength);
    constexpr double floor = std::numeric_limits<float>::epsilon();
    for (size_t t = 0; t < frames; ++t) {
        const float *source = pcm.data() + t * s.frameShift;
        double mean = 0;
        for (size_t n = 0; n < s.frameLength; ++n) {
            samples[n] = double(source[n]) * s.sampleScale;
            mean += samples[n];
        }
        mean /= double(s.frameLength);
        for (auto &value : samples)
            value -= mean;
        // Pre-emphasis; the first sample is emphasised against itself.
        for (size_t n = s.frameLength; n-- > 0;) {
            const double previous = n > 0 ? samples[n - 1] : samples[0];
            frame[n] = float((samples[n] - s.preemphasis * previous) * m_window[n]);
        }
        fft.powerSpectrum(frame.data(), power.data());
        float *row = out.data() + t * s.binCount;
        for (size_t b = 0; b < s.binCount; ++b) {
            const float *weights = m_filterbank.data() + b * bins;
            double energy = 0;
            for (size_t k = m_bandFirst[b]; k < m_bandEnd[b]; ++k)
                energy += double(weights[k]) * power[k];
            row[b] = float(std::log(std::max(energy, floor)));
        }
    }
    if (s.subtractMean && frames > 0)
        for (size_t b = 0; b < s.binCount; ++b) {
            double mean = 0;
            for (size_t t = 0; t < frames; ++t)
                mean += out[t * s.binCount + b];
            mean /= double(frames);
            for (size_t t = 0; t < frames; ++t)
                out[t * s.binCount + b] = float(out[t * s.binCount + b] - mean);
        }
    return out;
}

} // namespace quelton::ml
