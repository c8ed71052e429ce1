#include "ml/speech/SpeakerClustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <random>

namespace quelton::ml::clustering {

namespace {

double squaredDistance(const double *a, const double *b, size_t dims)
{
    double total = 0;
    for (size_t i = 0; i < dims; ++i)
        total += (a[i] - b[i]) * (a[i] - b[i]);
    return total;
}

} // namespace

std::vector<int> agglomerate(const std::vector<double> &points, size_t rows, size_t dims, double threshold)
{
    std::vector<int> labels(rows);
    if (rows == 0)
        return labels;
    // Cluster centroids and sizes; merged clusters are marked dead.
    std::vector<double> centroids(points.begin(), points.begin() + ptrdiff_t(rows * dims));
    std::vector<size_t> sizes(rows, 1), parent(rows);
    std::iota(parent.begin(), parent.end(), size_t(0));
    std::vector<bool> alive(rows, true);
    std::vector<size_t> nearest(rows, 0);
    std::vector<double> nearestDistance(rows, std::numeric_limits<double>::infinity());
    auto findNearest = [&](size_t i) {
        nearestDistance[i] = std::numeric_limits<double>::infinity();
        for (size_t j = 0; j < rows; ++j)
            if (j != i && alive[j]) {
                const double d = squaredDistance(&centroids[i * dims], &centroids[j * dims], dims);
                if (d < nearestDistance[i]) {
                    nearestDistance[i] = d;
                    nearest[i] = j;
                }
            }
    };
    for (size_t i = 0; i < rows; ++i)
        findNearest(i);
    const double limit = threshold * threshold;
    for (size_t remaining = rows; remaining > 1; --remaining) {
        size_t best = rows;
        for (size_t i = 0; i < rows; ++i)
            if (alive[i] && (best == rows || nearestDistance[i] < nearestDistance[best]))
                best = i;
        if (!(nearestDistance[best] <= limit))
            break;
        const size_t a = std::min(best, nearest[best]), b = std::max(best, nearest[best]);
        for (size_t d = 0; d < dims; ++d)
            centroids[a * dims + d] =
                (centroids[a * dims + d] * double(sizes[a]) + centroids[b * dims + d] * double(sizes[b])) /
                double(sizes[a] + sizes[b]);
        sizes[a] += sizes[b];
        alive[b] = false;
        parent[b] = a;
        for (size_t i = 0; i < rows; ++i) {
            if (!alive[i])
                continue;
            if (i == a || nearest[i] == a || nearest[i] == b) {
                findNearest(i);
            } else {
                const double d = squaredDistance(&centroids[i * dims], &centroids[a * dims], dims);
                if (d < nearestDistance[i]) {
                    nearestDistance[i] = d;
                    nearest[i] = a;
                }
            }
        }
    }
    std::map<size_t, int> numbering;
    for (size_t i = 0; i < rows; ++i) {
        size_t root = i;
        while (parent[root] != root)
            root = parent[root];
        const auto [it, added] = numbering.emplace(root, int(numbering.size()));
        labels[i] = it->second;
    }
    return labels;
}

std::vector<double> smoothedOneHot(const std::vector<int> &labels, size_t clusters, double smoothing)
{
    std::vector<double> gamma(labels.size() * clusters);
    for (size_t i = 0; i < labels.size(); ++i) {
        double total = 0;
        for (size_t k = 0; k < clusters; ++k)
            total += gamma[i * clusters + k] = std::exp(smoothing * (int(k) == labels[i] ? 1.0 : 0.0));
        for (size_t k = 0; k < clusters; ++k)
            gamma[i * clusters + k] /= total;
    }
    return gamma;
}

VbxResult vbx(const std::vector<double> &features, size_t rows, size_t dims, const std::vector<double> &phi,
              const std::vector<double> &init, size_t clusters, double fa, double fb, size_t maxIterations,
              double tolerance)
{
    VbxResult result;
    result.responsibilities = init;
    result.priors.assign(clusters, 1.0 / double(clusters));
    auto &gamma = result.responsibilities;
    auto &pi = result.priors;
    constexpr double log2pi = 1.8378770664093453;
    std::vector<double> g(rows), rho(rows * dims);
    for (size_t t = 0; t < rows; ++t) {
        double squares = 0;
        for (size_t d = 0; d < dims; ++d) {
            const double x = features[t * dims + d];
            squares += x * x;
            rho[t * dims + d] = x * std::sqrt(phi[d]);
        }
        g[t] = -0.5 * (squares + double(dims) * log2pi);
    }
    std::vector<double> invL(clusters * dims), alpha(clusters * dims), logp(rows * clusters);
    for (size_t iteration = 0; iteration < maxIterations; ++iteration) {
        // Speaker models from the responsibilities.
        for (size_t k = 0; k < clusters; ++k) {
            double count = 0;
            for (size_t t = 0; t < rows; ++t)
                count += gamma[t * clusters + k];
            for (size_t d = 0; d < dims; ++d) {
                invL[k * dims + d] = 1.0 / (1.0 + fa / fb * count * phi[d]);
                double weighted = 0;
                for (size_t t = 0; t < rows; ++t)
                    weighted += gamma[t * clusters + k] * rho[t * dims + d];
                alpha[k * dims + d] = fa / fb * invL[k * dims + d] * weighted;
            }
        }
        // Responsibilities from the models.
        double total = 0;
        for (size_t t = 0; t < rows; ++t) {
            double top = -std::numeric_limits<double>::infinity();
            for (size_t k = 0; k < clusters; ++k) {
                double value = g[t];
                for (size_t d = 0; d < dims; ++d) {
                    const double a = alpha[k * dims + d];
                    value += rho[t * dims + d] * a - 0.5 * (invL[k * dims + d] + a * a) * phi[d];
                }
                logp[t * clusters + k] = fa * value + std::log(pi[k] + 1e-8);
                top = std::max(top, logp[t * clusters + k]);
            }
            double sum = 0;
            for (size_t k = 0; k < clusters; ++k)
                sum += std::exp(logp[t * clusters + k] - top);
            const double logSum = top + std::log(sum);
            total += logSum;
            for (size_t k = 0; k < clusters; ++k)
                gamma[t * clusters + k] = std::exp(logp[t * clusters + k] - logSum);
        }
        double piTotal = 0;
        for (size_t k = 0; k < clusters; ++k) {
            pi[k] = 0;
            for (size_t t = 0; t < rows; ++t)
                pi[k] += gamma[t * clusters + k];
            piTotal += pi[k];
        }
        for (auto &p : pi)
            p /= piTotal;
        double bound = total;
        for (size_t i = 0; i < clusters * dims; ++i)
            bound += fb * 0.5 * (std::log(invL[i]) - invL[i] - alpha[i] * alpha[i] + 1.0);
        result.elbo.push_back(bound);
        if (iteration > 0 && bound - result.elbo[iteration - 1] < tolerance)
            break;
    }
    return result;
}

std::vector<double> kmeans(const std::vector<double> &points, size_t rows, size_t dims, size_t k,
                           uint32_t seed, size_t starts, size_t iterations)
{
    k = std::min(k, rows);
    std::mt19937 random(seed);
    std::vector<double> best;
    double bestInertia = std::numeric_limits<double>::infinity();
    for (size_t start = 0; start < std::max<size_t>(starts, 1) && k > 0; ++start) {
        std::vector<double> centres;
        centres.reserve(k * dims);
        const size_t first = std::uniform_int_distribution<size_t>(0, rows - 1)(random);
        centres.insert(centres.end(), points.begin() + ptrdiff_t(first * dims),
                       points.begin() + ptrdiff_t((first + 1) * dims));
        std::vector<double> closest(rows, std::numeric_limits<double>::infinity());
        while (centres.size() < k * dims) {
            const double *latest = &centres[centres.size() - dims];
            double total = 0;
            for (size_t i = 0; i < rows; ++i) {
                closest[i] = std::min(closest[i], squaredDistance(&points[i * dims], latest, dims));
                total += closest[i];
            }
            size_t pick = 0;
            if (total > 0) {
                double target = std::uniform_real_distribution<double>(0, total)(random);
                for (pick = 0; pick + 1 < rows && target >= closest[pick]; ++pick)
                    target -= closest[pick];
            } else {
                pick = centres.size() / dims % rows;
            }
            centres.insert(centres.end(), points.begin() + ptrdiff_t(pick * dims),
                           points.begin() + ptrdiff_t((pick + 1) * dims));
        }
        std::vector<size_t> assignment(rows, k);
        double inertia = 0;
        for (size_t round = 0; round < iterations; ++round) {
            bool changed = false;
            inertia = 0;
            for (size_t i = 0; i < rows; ++i) {
                size_t nearest = 0;
                double nearestDistance = std::numeric_limits<double>::infinity();
                for (size_t c = 0; c < k; ++c) {
                    const double d = squaredDistance(&points[i * dims], &centres[c * dims], dims);
                    if (d < nearestDistance) {
                        nearestDistance = d;
                        nearest = c;
                    }
                }
                inertia += nearestDistance;
                changed |= assignment[i] != nearest;
                assignment[i] = nearest;
            }
            if (!changed)
                break;
            std::vector<double> sums(k * dims, 0.0);
            std::vector<size_t> counts(k, 0);
            for (size_t i = 0; i < rows; ++i) {
                ++counts[assignment[i]];
                for (size_t d = 0; d < dims; ++d)
                    sums[assignment[i] * dims + d] += points[i * dims + d];
            }
            for (size_t c = 0; c < k; ++c)
                if (counts[c])
                    for (size_t d = 0; d < dims; ++d)
                        centres[c * dims + d] = sums[c * dims + d] / double(counts[c]);
        }
        if (inertia < bestInertia) {
            bestInertia = inertia;
            best = centres;
        }
    }
    return best;
}

std::vector<int> assignDistinct(const std::vector<double> &scores, size_t rows, size_t columns,
                                const std::vector<bool> &active)
{
    // Local speakers are few (3): try every injective choice.
    std::vector<int> best(rows, -1), current(rows, -1);
    double bestScore = -std::numeric_limits<double>::infinity();
    std::vector<bool> used(columns, false);
    size_t activeCount = 0;
    for (size_t r = 0; r < rows; ++r)
        activeCount += active[r];
    const size_t target = std::min(activeCount, columns);
    auto search = [&](auto &&self, size_t row, size_t assigned, double score) -> void {
        if (row == rows) {
            if (assigned == target && score > bestScore) {
                bestScore = score;
                best = current;
            }
            return;
        }
        if (active[row])
            for (size_t c = 0; c < columns; ++c)
                if (!used[c]) {
                    used[c] = true;
                    current[row] = int(c);
                    self(self, row + 1, assigned + 1, score + scores[row * columns + c]);
                    used[c] = false;
                }
        current[row] = -1;
        self(self, row + 1, assigned, score);
    };
    search(search, 0, 0, 0.0);
    return best;
}

} // namespace quelton::ml::clustering
