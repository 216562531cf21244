#include "platform/ProcessExit.h"

#include <cstdio>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

void exitSkippingLibraryTeardown(int status) {
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // Ends the process itself (with the sanitizer's exit code) when it finds a leak.
    __lsan_do_leak_check();
#endif
    _exit(status);
}
