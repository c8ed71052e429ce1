#include "platform/ocr/OpenMpLimit.h"

#include <cstdlib>
#include <unistd.h>

namespace quelton {

void ensureSingleThreadedOpenMp(char **argv)
{
    if (std::getenv("OMP_THREAD_LIMIT"))
        return;
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    ::setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
    ::execv("/proc/self/exe", argv);
    // Still here: the restart failed; carry on without the limit.
}

} // namespace quelton
