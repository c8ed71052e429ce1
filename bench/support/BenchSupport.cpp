#include "BenchSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

namespace quelton::bench {

double median(std::vector<double> values)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return std::nan("");
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(std::clamp(p, 0.0, 1.0) * double(values.size()));
    return values[size_t(std::max(1.0, rank)) - 1];
}

double spread(const std::vector<double> &values)
{
    if (values.empty())
        return 0;
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return *hi - *lo;
}

std::string gitCommit()
{
    // A fixed command line with the source folder the build was made from.
    const std::string command =
        std::string("git -C '") + QUELTON_SOURCE_DIR + "' rev-parse --short HEAD 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE *)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return "unknown";
    std::array<char, 64> buffer{};
    std::string commit;
    while (fgets(buffer.data(), int(buffer.size()), pipe.get()))
        commit += buffer.data();
    while (!commit.empty() && (commit.back() == '\n' || commit.back() == ' '))
        commit.pop_back();
    return commit.empty() ? "unknown" : commit;
}

} // namespace quelton::bench
