#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quelton::vectormath {

// Scales `v` to unit length; an all-zero vector stays as it is.
void normalize(std::vector<double> &v);
double length(std::span<const double> v);
// The plain sum of products, in index order.
double dot(std::span<const double> a, std::span<const double> b);
// The mean of `tokens` rows of `dimension` floats, normalised.
std::vector<double> meanPooled(std::span<const float> rows, size_t tokens, size_t dimension);

} // namespace quelton::vectormath
