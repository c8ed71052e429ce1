#include "ml/audio/RealFft.h"

#include "ml/MlError.h"

#include <kiss_fftr.h>

namespace quelton::ml {

void RealFft::PlanDeleter::operator()(kiss_fftr_state *plan) const
{
    kiss_fftr_free(plan);
}

RealFft::RealFft(size_t size)
    : m_size(size), m_plan(kiss_fftr_alloc(int(size), 0, nullptr, nullptr)),
      m_bins(new std::complex<float>[size / 2 + 1])
{
    if (size == 0 || size % 2 || !m_plan)
        throw MlError(MlErrorCode::InvalidArgument, "FFT size must be even and positive");
}

RealFft::~RealFft() = default;

void RealFft::forward(const float *in, std::complex<float> *out)
{
    static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>));
    kiss_fftr(m_plan.get(), in, reinterpret_cast<kiss_fft_cpx *>(out));
}

void RealFft::powerSpectrum(const float *in, float *power)
{
    forward(in, m_bins.get());
    for (size_t k = 0; k <= m_size / 2; ++k)
        power[k] = std::norm(m_bins[k]);
}

} // namespace quelton::ml
