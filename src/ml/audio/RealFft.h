#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

struct kiss_fftr_state;

namespace quelton::ml {

// A forward real FFT of a fixed even size over KissFFT. The plan holds
// scratch memory: one object per thread.
class RealFft
{
public:
    explicit RealFft(size_t size);
    ~RealFft();
    RealFft(const RealFft &) = delete;
    RealFft &operator=(const RealFft &) = delete;

    size_t size() const { return m_size; }
    // in: size() samples; out: size()/2 + 1 bins.
    void forward(const float *in, std::complex<float> *out);
    // |X[k]|² for k in [0, size()/2].
    void powerSpectrum(const float *in, float *power);

private:
    struct PlanDeleter
    {
        void operator()(kiss_fftr_state *plan) const;
    };
    size_t m_size;
    std::unique_ptr<kiss_fftr_state, PlanDeleter> m_plan;
    std::unique_ptr<std::complex<float>[]> m_bins;
};

} // namespace quelton::ml
