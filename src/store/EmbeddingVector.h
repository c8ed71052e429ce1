#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

namespace quelton {

// A read-only embedding: a run of 64-bit floats. Vectors loaded together may
// share one large block of storage (see EmbeddingArena); copies share it too,
// so copying is cheap and the block lives while any vector views it.
//
// Threads: immutable once made; copies may be read and dropped on any thread.
class EmbeddingVector
{
public:
    using value_type = double;
    using const_iterator = const double *;
    using iterator = const_iterator;

    EmbeddingVector() = default;
    // A vector with storage of its own.
    EmbeddingVector(std::initializer_list<double> values);
    explicit EmbeddingVector(std::span<const double> values);
    // So an embedding computed as a std::vector can be stored directly.
    EmbeddingVector(const std::vector<double> &values) : EmbeddingVector(std::span<const double>(values)) {}
    // `size` floats at `data`, kept alive by `owner`.
    EmbeddingVector(std::shared_ptr<const void> owner, const double *data, size_t size);

    const double *data() const { return m_data.get(); }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + m_size; }
    double operator[](size_t index) const { return m_data.get()[index]; }
    std::span<const double> values() const { return {data(), m_size}; }
    std::vector<double> toStdVector() const { return {begin(), end()}; }

    friend bool operator==(const EmbeddingVector &a, const EmbeddingVector &b);
    friend bool operator==(const EmbeddingVector &a, const std::vector<double> &b);

private:
    std::shared_ptr<const double> m_data;
    size_t m_size = 0;
};

} // namespace quelton
