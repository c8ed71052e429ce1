#include "ml/audio/MelSpectrogram.h"

#include "ml/MlError.h"
#include "ml/audio/FilterBands.h"
#include "ml/audio/RealFft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quelton::ml {

namespace {

// The Slaney mel scale: linear below 1 kHz, logarithmic above.
double hzToMel(double hz)
{
    constexpr double linearStep = 200.0 / 3.0, breakHz = 1000.0;
    const double logStep = std::log(6.4) / 27.0;
    const double breakMel = breakHz / linearStep;
    return hz < breakHz ? hz / linearStep : breakMel + std::log(hz / breakHz) / logStep;
}

double melToHz(double mel)
{
    constexpr double linearStep = 200.0 / 3.0, breakHz = 1000.0;
    const double logStep = std::log(6.4) / 27.0;
    const double breakMel = breakHz / linearStep;
    return mel < breakMel ? mel * linearStep : breakHz * std::exp(logStep * (mel - breakMel));
}

std::vector<float> slaneyFilterbank(const MelSettings &s)
{
    const size_t bins = s.fftSize / 2 + 1;
    const double maxMel = hzToMel(s.sampleRate / 2.0);
    std::vector<double> edges(s.melCount + 2);
    for (size_t i = 0; i < edges.size(); ++i)
        edges[i] = melToHz(maxMel * double(i) / double(s.melCount + 1));
    std::vector<float> bank(s.melCount * bins);
    for (size_t m = 0; m < s.melCount; ++m) {
        const double lower = edges[m], centre = edges[m + 1], upper = edges[m + 2];
        const double norm = 2.0 / (upper - lower);
        for (size_t k = 0; k < bins; ++k) {
            const double hz = double(k) * s.sampleRate / double(s.fftSize);
            const double rising = (hz - lower) / (centre - lower);
            const double falling = (upper - hz) / (upper - centre);
            bank[m * bins + k] = float(std::max(0.0, std::min(rising, falling)) * norm);
        }
    }
    return bank;
}

} // namespace

MelSpectrogram::MelSpectrogram(const MelSettings &settings) : m_settings(settings)
{
    const auto &s = m_settings;
    if (s.windowLength < 2 || s.windowLength > s.fftSize || s.hopLength == 0 || s.melCount == 0)
        throw MlError(MlErrorCode::UnsupportedModel, "unusable mel front-end settings");
    m_window.assign(s.fftSize, 0.0f);
    const size_t offset = (s.fftSize - s.windowLength) / 2;
    for (size_t n = 0; n < s.windowLength; ++n)
        m_window[offset + n] =
            float(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(n) / double(s.windowLength - 1)));
    m_filterbank = slaneyFilterbank(s);
    findBands(m_filterbank, s.melCount, s.fftSize / 2 + 1, m_bandFirst, m_bandEnd);
}

std::vector<float> MelSpectrogram::compute(std::span<const float> pcm) const
{
    const auto &s = m_settings;
    const size_t frames = frameCount(pcm.size());
    const size_t bins = s.fftSize / 2 + 1;
    const size_t pad = s.fftSize / 2;
    std::vector<float> out(frames * s.melCount);
    if (frames == 0)
        return out;

    // Pre-emphasised signal with the centring padding (zeros) on both sides.
    std::vector<float> padded(pcm.size() + 2 * pad, 0.0f);
    padded[pad] = pcm[0];
    for (size_t i = 1; i < pcm.size(); ++i)
        padded[pad + i] = pcm[i] - s.preemphasis * pcm[i - 1];

    RealFft fft(s.fftSize);
    std::vector<float> frame(s.fftSize), power(bins);
    for (size_t t = 0; t < frames; ++t) {
        const float *source = padded.data() + t * s.hopLength;
        for (size_t n = 0; n < s.fftSize; ++n)
            frame[n] = source[n] * m_window[n];
        fft.powerSpectrum(frame.data(), power.data());
        float *row = out.data() + t * s.melCount;
        for (size_t m = 0; m < s.melCount; ++m) {
            const float *weights = m_filterbank.data() + m * bins;
            double energy = 0;
            for (size_t k = m_bandFirst[m]; k < m_bandEnd[m]; ++k)
                energy += double(weights[k]) * power[k];
            row[m] = float(std::log(energy + s.logGuard));
        }
    }

    if (s.normalizePerFeature) {
        constexpr double stdGuard = 1e-5;
        for (size_t m = 0; m < s.melCount; ++m) {
            double mean = 0;
            for (size_t t = 0; t < frames; ++t)
                mean += out[t * s.melCount + m];
            mean /= double(frames);
            double squares = 0;
            for (size_t t = 0; t < frames; ++t) {
                const double d = out[t * s.melCount + m] - mean;
                squares += d * d;
            }
            const double deviation = (frames > 1 ? std::sqrt(squares / double(frames - 1)) : 0.0) + stdGuard;
            for (size_t t = 0; t < frames; ++t)
                out[t * s.melCount + m] = float((out[t * s.melCount + m] - mean) / deviation);
        }
    }
    return out;
}

} // namespace quelton::ml
