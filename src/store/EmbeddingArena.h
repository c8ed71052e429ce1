#pragma once

#include "store/EmbeddingVector.h"

#include <cstddef>
#include <memory>
#include <span>

namespace quelton {

// Packs many embeddings into a few large blocks of memory, so loading the
// whole search cache costs a handful of allocations instead of one per
// segment. Blocks are anonymous mappings that ask for transparent huge pages:
// hundreds of megabytes of vectors then fault in 2 MiB at a time. A block is
// released when the last vector viewing it goes away.
//
// Threads: one thread fills an arena; the vectors it hands out are free to
// travel (see EmbeddingVector).
class EmbeddingArena
{
public:
    EmbeddingArena() = default;
    EmbeddingArena(const EmbeddingArena &) = delete;
    EmbeddingArena &operator=(const EmbeddingArena &) = delete;

    // Copies the floats of a stored blob (64-bit little-endian IEEE, 8 bytes
    // each) into the arena. Trailing bytes past the last whole float are
    // ignored; fewer than 8 bytes give an empty vector.
    EmbeddingVector append(std::span<const std::byte> bytes);

private:
    void startBlock(size_t minimumCount);

    std::shared_ptr<double> m_block;
    size_t m_capacity = 0; // floats in the current block
    size_t m_used = 0;
};

} // namespace quelton
