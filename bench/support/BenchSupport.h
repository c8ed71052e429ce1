#pragma once

#include <string>
#include <vector>

namespace quelton::bench {

// The middle value (the mean of the two middle ones for an even count); 0
// for no samples.
double median(std::vector<double> values);
// Largest minus smallest; 0 for no samples.
double spread(const std::vector<double> &values);
// The source tree's commit as `git rev-parse --short HEAD` prints it, read
// when the benchmark runs; "unknown" outside a repository.
std::string gitCommit();

} // namespace quelton::bench
