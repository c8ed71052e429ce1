#include "EmbeddingArena.h"

#include <QtEndian>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <sys/mman.h>
#include <unistd.h>

namespace quelton {

namespace {

// Block size when the number of vectors to come is unknown or exceeded: a
// multiple of the huge page size, small enough that a spare tail is cheap.
constexpr size_t kBlockBytes = size_t(64) << 20;
// Blocks below this are faulted in by the copying itself.
constexpr size_t kPrefaultFromBytes = size_t(32) << 20;
// The helpers fault in this much at a time, and stay at most `kPrefaultAhead`
// in front of the copying, so a wrong estimate costs little.
constexpr size_t kPrefaultStep = size_t(8) << 20;
constexpr size_t kPrefaultAhead = size_t(128) << 20;

// Streaming stores: the vectors are written once and read much later, so
// they need not pass through the cache (nor be read in before being written).
void copyBytes(double *out, const std::byte *in, size_t bytes)
{
#if defined(__SSE2__)
    auto *to = reinterpret_cast<char *>(out); // arena floats are 8-byte aligned
    size_t done = 0;
    if (reinterpret_cast<uintptr_t>(to) % 16 != 0) {
        std::memcpy(to, in, sizeof(double));
        done = sizeof(double);
    }
    for (; done + 16 <= bytes; done += 16) {
        const __m128i value = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + done));
        _mm_stream_si128(reinterpret_cast<__m128i *>(to + done), value);
    }
    std::memcpy(to + done, in + done, bytes - done);
#else
    std::memcpy(out, in, bytes);
#endif
}

void copyLittleEndianDoubles(double *out, const std::byte *in, size_t count)
{
    if constexpr (std::endian::native == std::endian::little) {
        copyBytes(out, in, count * sizeof(double));
    } else {
        for (size_t i = 0; i < count; ++i, in += sizeof(double))
            out[i] = std::bit_cast<double>(qFromLittleEndian<quint64>(in));
    }
}

// Faults in chunks of [base, base + bytes) for writing without touching
// their contents, so it never races with the copying (which may overtake it).
// The helpers take the chunks in order from `nextChunk`.
void prefault(std::stop_token stop, std::byte *base, size_t bytes, const std::atomic<size_t> *usedBytes,
              std::atomic<size_t> *nextChunk)
{
    using namespace std::chrono_literals;
    while (!stop.stop_requested()) {
        const size_t start = nextChunk->fetch_add(1, std::memory_order_relaxed) * kPrefaultStep;
        if (start >= bytes)
            return;
        while (start > usedBytes->load(std::memory_order_relaxed) + kPrefaultAhead) {
            if (stop.stop_requested())
                return;
            std::this_thread::sleep_for(200us);
        }
        if (::madvise(base + start, std::min(kPrefaultStep, bytes - start), MADV_POPULATE_WRITE) != 0)
            return; // an older kernel: the copying faults the pages in itself
    }
}

} // namespace

EmbeddingArena::EmbeddingArena(size_t expectedVectors) : m_expected(expectedVectors) {}

EmbeddingArena::~EmbeddingArena()
{
    finishBlock();
}

void EmbeddingArena::startBlock(size_t minimumCount)
{
    finishBlock();
    const size_t remaining = m_expected > m_appended ? m_expected - m_appended : 0;
    const size_t fallbackBytes = std::max(kBlockBytes, minimumCount * sizeof(double));
    size_t bytes = remaining ? remaining * minimumCount * sizeof(double) : fallbackBytes;
    void *memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED && bytes > fallbackBytes) {
        // A wild estimate (one long vector among many empty ones): go block
        // by block instead.
        bytes = fallbackBytes;
        memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    m_capacity = bytes / sizeof(double);
    m_used = 0;
    m_usedBytes.store(0, std::memory_order_relaxed);
    m_mapped = memory != MAP_FAILED;
    if (!m_mapped) {
        // Ordinary heap memory works as well, only with more page faults.
        std::shared_ptr<double[]> heap = std::make_shared_for_overwrite<double[]>(m_capacity);
        m_block = std::shared_ptr<double>(heap, heap.get());
        return;
    }
    m_block = std::shared_ptr<double>(static_cast<double *>(memory),
                                      [bytes](double *block) { ::munmap(block, bytes); });
    // Only a hint: without huge pages the block works the same, more slowly.
    ::madvise(memory, bytes, MADV_HUGEPAGE);
    if (bytes >= kPrefaultFromBytes) {
        m_nextChunk.store(0, std::memory_order_relaxed);
        for (std::jthread &helper : m_prefault)
            helper =
                std::jthread(prefault, static_cast<std::byte *>(memory), bytes, &m_usedBytes, &m_nextChunk);
    }
}

void EmbeddingArena::finishBlock()
{
#if defined(__SSE2__)
    _mm_sfence(); // the streamed vectors are visible before anyone reads them
#endif
    for (std::jthread &helper : m_prefault)
        helper.request_stop();
    for (std::jthread &helper : m_prefault) {
        if (helper.joinable())
            helper.join();
    }
    if (!m_block || !m_mapped)
        return;
    // Give back whole pages past the last vector (the helpers may have faulted
    // them in already).
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    auto *base = reinterpret_cast<std::byte *>(m_block.get());
    const size_t usedBytes = (m_used * sizeof(double) + page - 1) / page * page;
    const size_t blockBytes = m_capacity * sizeof(double);
    if (usedBytes < blockBytes)
        ::madvise(base + usedBytes, blockBytes - usedBytes, MADV_DONTNEED);
}

EmbeddingVector EmbeddingArena::append(std::span<const std::byte> bytes)
{
    const size_t count = bytes.size() / sizeof(double);
    if (count == 0) {
        ++m_appended;
        return {};
    }
    if (!m_block || m_capacity - m_used < count)
        startBlock(count);
    ++m_appended;
    double *out = m_block.get() + m_used;
    copyLittleEndianDoubles(out, bytes.data(), count);
    m_used += count;
    m_usedBytes.store(m_used * sizeof(double), std::memory_order_relaxed);
    return EmbeddingVector(m_block, out, count);
}

} // namespace quelton
