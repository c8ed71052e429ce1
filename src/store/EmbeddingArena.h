#pragma once

#include "store/EmbeddingVector.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <thread>

namespace quelton {

// Packs many embeddings into a few large blocks of memory, so loading the
// whole search cache costs a handful of allocations instead of one per
// segment. Blocks are anonymous mappings that ask for transparent huge pages.
// Fresh memory is expensive to touch the first time (the kernel clears every
// page), so a large block is faulted in by helper threads a little ahead of
// the copying, in parallel with it. A block is released when the last vector
// viewing it goes away; the unused tail of a block is given back when the
// next block starts or the arena is destroyed.
//
// Threads: one thread fills an arena; the vectors it hands out are free to
// travel (see EmbeddingVector).
class EmbeddingArena
{
public:
    // `expectedVectors` sizes the first block: the number of vectors still to
    // come, all taken to be as long as the first one. 0 when unknown.
    explicit EmbeddingArena(size_t expectedVectors = 0);
    ~EmbeddingArena();
    EmbeddingArena(const EmbeddingArena &) = delete;
    EmbeddingArena &operator=(const EmbeddingArena &) = delete;

    // Copies the floats of a stored blob (64-bit little-endian IEEE, 8 bytes
    // each) into the arena. Trailing bytes past the last whole float are
    // ignored; fewer than 8 bytes give an empty vector.
    EmbeddingVector append(std::span<const std::byte> bytes);

private:
    void startBlock(size_t minimumCount);
    void finishBlock();

    std::shared_ptr<double> m_block;
    size_t m_capacity = 0; // floats in the current block
    size_t m_used = 0;
    bool m_mapped = false;
    size_t m_expected = 0;
    size_t m_appended = 0;
    std::atomic<size_t> m_usedBytes = 0; // read by the helpers
    std::atomic<size_t> m_nextChunk = 0; // the helpers' work queue
    // Clearing fresh pages is slower than copying into them: one helper
    // cannot keep ahead of the copying, three can.
    std::array<std::jthread, 3> m_prefault;
};

} // namespace quelton
