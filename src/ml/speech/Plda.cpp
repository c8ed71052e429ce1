#include "ml/speech/Plda.h"

#include "ml/MlError.h"
#include "ml/io/NpzArchive.h"

#include <algorithm>
#include <cmath>

extern "C" {
void dsygv_(const int *itype, const char *jobz, const char *uplo, const int *n, double *a, const int *lda,
            double *b, const int *ldb, double *w, double *work, const int *lwork, int *info);
void dgesv_(const int *n, const int *nrhs, double *a, const int *lda, int *ipiv, double *b, const int *ldb,
            int *info);
}

namespace quelton::ml {

namespace {

[[noreturn]] void unusable(const std::string &message)
{
    throw MlError(MlErrorCode::InvalidModelFile, "PLDA: " + message);
}

// Inverse of a symmetric n × n matrix (row-major equals column-major).
std::vector<double> inverse(std::vector<double> m, int n)
{
    std::vector<double> identity(size_t(n) * size_t(n), 0.0);
    for (int i = 0; i < n; ++i)
        identity[size_t(i) * size_t(n) + size_t(i)] = 1.0;
    std::vector<int> pivots(static_cast<size_t>(n));
    int info = 0;
    dgesv_(&n, &n, m.data(), &n, pivots.data(), identity.data(), &n, &info);
    if (info != 0)
        unusable("singular covariance");
    return identity;
}

void l2Normalise(std::vector<double> &x)
{
    double norm = 0;
    for (double v : x)
        norm += v * v;
    norm = std::sqrt(norm);
    if (norm > 0)
        for (double &v : x)
            v /= norm;
}

} // namespace

Plda Plda::load(const std::filesystem::path &transformNpz, const std::filesystem::path &pldaNpz)
{
    const auto transform = NpzArchive::open(transformNpz);
    const auto plda = NpzArchive::open(pldaNpz);
    // Sizes come from the LDA matrix [in][out]; every other array must agree.
    const auto &lda = transform.require("lda");
    if (lda.shape.size() != 2 || lda.shape[0] < 1 || lda.shape[1] < 1 || lda.shape[1] > lda.shape[0])
        throw MlError(MlErrorCode::InvalidModelFile,
                      transformNpz.string() +
                          ": the array 'lda' must be [input, output] with output <= input");
    const int64_t in = lda.shape[0], out = lda.shape[1];
    auto mean1 = transform.require("mean1", {in}).values;
    auto mean2 = transform.require("mean2", {out}).values;
    const auto &mu = plda.require("mu", {out}).values;
    const auto &tr = plda.require("tr", {out, out}).values;
    const auto &psi = plda.require("psi", {out}).values;
    try {
        return fromArrays(std::move(mean1), std::move(mean2), lda.values, mu, tr, psi);
    } catch (const MlError &error) {
        throw MlError(error.code(), pldaNpz.string() + ": " + error.what());
    }
}

Plda Plda::fromArrays(std::vector<double> mean1, std::vector<double> mean2, std::vector<double> lda,
                      const std::vector<double> &mu, const std::vector<double> &tr,
                      const std::vector<double> &psi)
{
    const size_t in = mean1.size(), out = mean2.size();
    if (lda.size() != in * out || mu.size() != out || tr.size() != out * out || psi.size() != out)
        unusable("array sizes disagree");
    for (double p : psi)
        if (!(p > 0) || !std::isfinite(p))
            unusable("psi must be positive");
    const int n = int(out);
    // W = inv(trᵀ·tr), B = inv(trᵀ·diag(1/psi)·tr); then B·v = λ·W·v.
    std::vector<double> within(out * out, 0.0), between(out * out, 0.0);
    for (size_t i = 0; i < out; ++i)
        for (size_t j = 0; j < out; ++j) {
            double w = 0, b = 0;
            for (size_t k = 0; k < out; ++k) {
                w += tr[k * out + i] * tr[k * out + j];
                b += tr[k * out + i] / psi[k] * tr[k * out + j];
            }
            within[i * out + j] = w;
            between[i * out + j] = b;
        }
    within = inverse(std::move(within), n);
    between = inverse(std::move(between), n);
    // Symmetrise against rounding before the solver reads one triangle.
    for (size_t i = 0; i < out; ++i)
        for (size_t j = 0; j < i; ++j) {
            within[i * out + j] = within[j * out + i] = 0.5 * (within[i * out + j] + within[j * out + i]);
            between[i * out + j] = between[j * out + i] = 0.5 * (between[i * out + j] + between[j * out + i]);
        }
    std::vector<double> values(out);
    const int type = 1;
    int info = 0, lwork = -1;
    double size = 0;
    dsygv_(&type, "V", "U", &n, between.data(), &n, within.data(), &n, values.data(), &size, &lwork, &info);
    lwork = std::max(1, int(size));
    std::vector<double> work(static_cast<size_t>(lwork));
    dsygv_(&type, "V", "U", &n, between.data(), &n, within.data(), &n, values.data(), work.data(), &lwork,
           &info);
    if (info != 0)
        unusable("the eigen solver failed (" + std::to_string(info) + ")");

    Plda plda;
    plda.m_mean1 = std::move(mean1);
    plda.m_mean2 = std::move(mean2);
    plda.m_lda = std::move(lda);
    plda.m_mu = mu;
    plda.m_basis.resize(out * out);
    plda.m_phi.resize(out);
    // Column j of the solver's output is the eigenvector of values[j] (ascending).
    for (size_t r = 0; r < out; ++r) {
        const size_t column = out - 1 - r;
        plda.m_phi[r] = values[column];
        for (size_t k = 0; k < out; ++k)
            plda.m_basis[r * out + k] = between[column * out + k];
    }
    return plda;
}

std::vector<double> Plda::transform(const float *embedding) const
{
    const size_t in = m_mean1.size(), out = m_mean2.size();
    std::vector<double> centred(in);
    for (size_t i = 0; i < in; ++i)
        centred[i] = double(embedding[i]) - m_mean1[i];
    l2Normalise(centred);
    const double inScale = std::sqrt(double(in));
    std::vector<double> projected(out, 0.0);
    for (size_t i = 0; i < in; ++i)
        for (size_t j = 0; j < out; ++j)
            projected[j] += m_lda[i * out + j] * centred[i] * inScale;
    for (size_t j = 0; j < out; ++j)
        projected[j] -= m_mean2[j];
    l2Normalise(projected);
    const double outScale = std::sqrt(double(out));
    std::vector<double> features(out, 0.0);
    for (size_t r = 0; r < out; ++r)
        for (size_t k = 0; k < out; ++k)
            features[r] += (projected[k] * outScale - m_mu[k]) * m_basis[r * out + k];
    return features;
}

} // namespace quelton::ml
