#include "index/VectorMath.h"

#include <cmath>

namespace quelton::vectormath {

double length(std::span<const double> v)
{
    return std::sqrt(dot(v, v));
}

void normalize(std::vector<double> &v)
{
    const double n = length(v);
    if (n > 0) {
        const double scale = 1.0 / n;
        for (double &value : v)
            value *= scale;
    }
}

double dot(std::span<const double> a, std::span<const double> b)
{
    // Four partial sums let the compiler keep several multiplies in flight.
    const size_t n = std::min(a.size(), b.size());
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        s0 += a[i] * b[i];
        s1 += a[i + 1] * b[i + 1];
        s2 += a[i + 2] * b[i + 2];
        s3 += a[i + 3] * b[i + 3];
    }
    for (; i < n; ++i)
        s0 += a[i] * b[i];
    return (s0 + s1) + (s2 + s3);
}

std::vector<double> meanPooled(std::span<const float> rows, size_t tokens, size_t dimension)
{
    std::vector<double> sum(dimension, 0.0);
    if (tokens == 0)
        return sum;
    for (size_t t = 0; t < tokens; ++t) {
        const float *row = rows.data() + t * dimension;
        for (size_t k = 0; k < dimension; ++k)
            sum[k] += row[k];
    }
    const double scale = 1.0 / double(tokens);
    for (double &value : sum)
        value *= scale;
    normalize(sum);
    return sum;
}

} // namespace quelton::vectormath
