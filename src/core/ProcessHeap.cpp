#include "core/ProcessHeap.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quelton::ProcessHeap {

namespace {

// Four arenas keep the encoder's, the screen-text readers' and the speech
// threads' allocations from contending on one lock, while bounding how many
// heaps can each hold on to freed memory.
constexpr int kMaxArenas = 4;
// Frame-sized buffers (a 1080p picture is 8 MB) and model scratch space get
// a mapping of their own and go back to the system when freed.
constexpr int kMmapThresholdBytes = 256 * 1024;

} // namespace

void configureForLongRun()
{
#if defined(__GLIBC__)
    ::mallopt(M_ARENA_MAX, kMaxArenas);
    ::mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
#endif
}

void releaseFreePages()
{
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

} // namespace quelton::ProcessHeap
