#pragma once

#include <filesystem>
#include <vector>

namespace quelton::ml {

// The PLDA model that VBx clusters in: an x-vector transform (centring,
// length norms and an LDA projection; xvec_transform.npz: mean1, mean2, lda)
// and a PLDA whose between- and within-class covariances are diagonalised
// jointly (plda.npz: mu, tr, psi), solved once at load with LAPACK's
// generalised symmetric eigen solver. Immutable after loading.
class Plda
{
public:
    // Throws MlError naming the file and array at fault.
    static Plda load(const std::filesystem::path &transformNpz, const std::filesystem::path &pldaNpz);
    // From arrays already read (row-major): mean1 [in], mean2 [lda], lda [in][lda],
    // mu [lda], tr [lda][lda], psi [lda].
    static Plda fromArrays(std::vector<double> mean1, std::vector<double> mean2, std::vector<double> lda,
                           const std::vector<double> &mu, const std::vector<double> &tr,
                           const std::vector<double> &psi);

    size_t inputDimension() const { return m_mean1.size(); }
    size_t dimension() const { return m_mean2.size(); }
    // Between-class variances of the features, largest first (VBx's Phi).
    const std::vector<double> &phi() const { return m_phi; }
    // Features of one embedding: dimension() values.
    std::vector<double> transform(const float *embedding) const;

private:
    std::vector<double> m_mean1, m_mean2, m_lda; // lda row-major [in][lda]
    std::vector<double> m_mu;
    std::vector<double> m_basis; // rows: generalised eigenvectors, largest eigenvalue first
    std::vector<double> m_phi;
};

} // namespace quelton::ml
