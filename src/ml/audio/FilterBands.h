#pragma once

#include <cstddef>
#include <vector>

namespace quelton::ml {

// The range [first, end) of non-zero weights of every row of a filterbank, so
// that a filter only reads the bins it covers.
inline void findBands(const std::vector<float> &bank, size_t rows, size_t bins, std::vector<size_t> &first,
                      std::vector<size_t> &end)
{
    first.assign(rows, 0);
    end.assign(rows, 0);
    for (size_t r = 0; r < rows; ++r) {
        const float *row = bank.data() + r * bins;
        size_t b = 0;
        while (b < bins && row[b] == 0.0f)
            ++b;
        size_t e = bins;
        while (e > b && row[e - 1] == 0.0f)
            --e;
        first[r] = b;
        end[r] = e;
    }
}

} // namespace quelton::ml
