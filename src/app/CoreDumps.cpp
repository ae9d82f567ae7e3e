#include "app/CoreDumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace tesmor {

void disableCoreDumps()
{
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
#ifndef __SANITIZE_ADDRESS__
    // LeakSanitizer reads the process through ptrace at exit and misses roots in a process that is
    // not dumpable; sanitizer builds are test builds and keep only the core-size limit.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

} // namespace tesmor
