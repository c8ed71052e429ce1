#include "ml/kernels/Gemm.h"

#include <cblas.h>

#include <mutex>

extern "C" void openblas_set_num_threads(int threads);

namespace quelton::ml::kernels {

void gemmTransposed(const float *x, size_t ldx, size_t tokens, const float *w, size_t ldw, size_t rows,
                    size_t cols, float *y, size_t ldy)
{
    // OpenBLAS's own threads would compete with the pool's.
    static std::once_flag singleThreaded;
    std::call_once(singleThreaded, [] { openblas_set_num_threads(1); });
    if (tokens == 0 || rows == 0)
        return;
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, int(tokens), int(rows), int(cols), 1.0f, x, int(ldx),
                w, int(ldw), 0.0f, y, int(ldy));
}

} // namespace quelton::ml::kernels
