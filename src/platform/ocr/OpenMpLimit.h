#pragma once

namespace quelton {

// Tesseract asks OpenMP for a team of several threads per recognition (and
// the team spins while it waits); recognition runs one engine per worker
// instead, so the process must run with OMP_THREAD_LIMIT=1. The OpenMP
// runtime reads its environment once, when it is loaded with the program,
// so a process started without the limit sets it and starts itself again
// (same pid, same arguments). Call first thing in main(); returns only when
// the limit is in force (or the restart failed, which costs only speed).
void ensureSingleThreadedOpenMp(char **argv);

} // namespace quelton
