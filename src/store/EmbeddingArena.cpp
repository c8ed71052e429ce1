#include "EmbeddingArena.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstring>

#include <sys/mman.h>

namespace quelton {

namespace {

// 64 MiB: a multiple of the huge page size, and small enough that the unused
// tail of the last block stays a minor cost.
constexpr size_t kBlockBytes = size_t(64) << 20;

std::shared_ptr<double> mapBlock(size_t bytes)
{
    void *memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        // Ordinary heap memory works as well, only with more page faults.
        std::shared_ptr<double[]> heap = std::make_shared_for_overwrite<double[]>(bytes / sizeof(double));
        return std::shared_ptr<double>(heap, heap.get());
    }
    // Only a hint: without huge pages the block works the same, more slowly.
    ::madvise(memory, bytes, MADV_HUGEPAGE);
    return std::shared_ptr<double>(static_cast<double *>(memory),
                                   [bytes](double *block) { ::munmap(block, bytes); });
}

void copyLittleEndianDoubles(double *out, const std::byte *in, size_t count)
{
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, in, count * sizeof(double));
    } else {
        for (size_t i = 0; i < count; ++i, in += sizeof(double))
            out[i] = std::bit_cast<double>(qFromLittleEndian<quint64>(in));
    }
}

} // namespace

void EmbeddingArena::startBlock(size_t minimumCount)
{
    const size_t bytes = std::max(kBlockBytes, minimumCount * sizeof(double));
    m_block = mapBlock(bytes);
    m_capacity = bytes / sizeof(double);
    m_used = 0;
}

EmbeddingVector EmbeddingArena::append(std::span<const std::byte> bytes)
{
    const size_t count = bytes.size() / sizeof(double);
    if (count == 0)
        return {};
    if (!m_block || m_capacity - m_used < count)
        startBlock(count);
    double *out = m_block.get() + m_used;
    copyLittleEndianDoubles(out, bytes.data(), count);
    m_used += count;
    return EmbeddingVector(m_block, out, count);
}

} // namespace quelton
