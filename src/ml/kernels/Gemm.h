#pragma once

#include <cstddef>

namespace quelton::ml::kernels {

// Y[t][r] = Σ_c X[t][c]·W[r][c] for t < tokens, r < rows, by OpenBLAS sgemm on
// the calling thread only (the parallelism is the pool's). X, W and Y are
// row-major with row strides ldx, ldw and ldy.
void gemmTransposed(const float *x, size_t ldx, size_t tokens, const float *w, size_t ldw, size_t rows,
                    size_t cols, float *y, size_t ldy);

} // namespace quelton::ml::kernels
