#include "EmbeddingVector.h"

#include <algorithm>

namespace quelton {

EmbeddingVector::EmbeddingVector(std::initializer_list<double> values)
    : EmbeddingVector(std::span<const double>(values.begin(), values.size()))
{}

EmbeddingVector::EmbeddingVector(std::span<const double> values) : m_size(values.size())
{
    if (values.empty())
        return;
    std::shared_ptr<double[]> storage = std::make_shared_for_overwrite<double[]>(values.size());
    std::copy(values.begin(), values.end(), storage.get());
    m_data = std::shared_ptr<const double>(storage, storage.get());
}

EmbeddingVector::EmbeddingVector(std::shared_ptr<const void> owner, const double *data, size_t size)
    : m_data(size ? std::shared_ptr<const double>(std::move(owner), data) : nullptr), m_size(size)
{}

bool operator==(const EmbeddingVector &a, const EmbeddingVector &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const EmbeddingVector &a, const std::vector<double> &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace quelton
