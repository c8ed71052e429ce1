#pragma once

namespace quelton {

// How this process's C heap (glibc malloc) is tuned for a recorder that runs
// for days: screen encoders made anew at every chunk, and screen-text and
// speech jobs on pool threads, each allocating and freeing hundreds of
// megabytes. Left to its defaults the heap keeps what those jobs freed, in
// one arena per thread that ever allocated, and the resident size climbs in
// steps at every chunk.
//
// Threads: configureForLongRun() once at the top of main(), before any
// thread starts; releaseFreePages() from any thread, never the GUI thread
// (it walks every arena).
namespace ProcessHeap {

// Caps the number of arenas and fixes the threshold above which a block
// gets a mapping of its own (returned to the system when freed), instead of
// glibc raising it after every large free.
void configureForLongRun();

// Hands the free pages of every arena back to the system. Call after a job
// that freed a lot (a chunk read for screen text, a transcription).
void releaseFreePages();

} // namespace ProcessHeap

} // namespace quelton
