#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The clustering steps of offline diarization, as plain functions over
// row-major matrices of doubles.
namespace quelton::ml::clustering {

// Agglomerative clustering with centroid linkage on Euclidean distances:
// the two clusters whose centroids are closest merge while that distance is at
// most `threshold`. Returns a label per row, numbered in order of first appearance.
std::vector<int> agglomerate(const std::vector<double> &points, size_t rows, size_t dims, double threshold);

struct VbxResult
{
    std::vector<double> responsibilities; // rows × clusters (γ)
    std::vector<double> priors;           // clusters (π)
    std::vector<double> elbo;             // per iteration
};

// Variational Bayes HMM-free clustering of PLDA features (Landini et al.'s VBx
// without transitions): features rows × dims, phi the between-class variances,
// init the starting responsibilities (rows × clusters). Stops after
// `maxIterations` or when the lower bound gains less than `tolerance`.
VbxResult vbx(const std::vector<double> &features, size_t rows, size_t dims, const std::vector<double> &phi,
              const std::vector<double> &init, size_t clusters, double fa, double fb, size_t maxIterations,
              double tolerance);

// Starting responsibilities of VBx from hard labels: softmax(onehot · smoothing).
std::vector<double> smoothedOneHot(const std::vector<int> &labels, size_t clusters, double smoothing);

// k-means (k-means++ seeding from a fixed seed, several starts, the lowest
// inertia kept). Returns k centroids (k × dims).
std::vector<double> kmeans(const std::vector<double> &points, size_t rows, size_t dims, size_t k,
                           uint32_t seed, size_t starts = 3, size_t iterations = 300);

// Gives each row (a local speaker) a different column (a cluster) so that the
// sum of the chosen scores is largest; rows beyond the number of columns, and
// rows marked inactive, get −1. scores: rows × columns.
std::vector<int> assignDistinct(const std::vector<double> &scores, size_t rows, size_t columns,
                                const std::vector<bool> &active);

} // namespace quelton::ml::clustering
