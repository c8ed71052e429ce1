#pragma once

#include <string>
#include <vector>

namespace quelton::bench {

// The middle value (the mean of the two middle ones for an even count); NaN
// for no samples, so a missing figure never reads as a measured zero.
double median(std::vector<double> values);
// The nearest-rank percentile, `p` in [0, 1] (0.95: the value 95 % of the
// samples do not exceed); NaN for no samples.
double percentile(std::vector<double> values, double p);
// Largest minus smallest; 0 for no samples.
double spread(const std::vector<double> &values);
// The source tree's commit as `git rev-parse --short HEAD` prints it, read
// when the benchmark runs; "unknown" outside a repository.
std::string gitCommit();

} // namespace quelton::bench
