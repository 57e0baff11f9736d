/*
 * Keeps the last error per thread, so one thread's SetLastError never changes another's, and
 * reports kernel thread and process ids.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include "win32_types.h"

namespace {
thread_local DWORD t_last_error = ERROR_SUCCESS;
}

extern "C" DWORD GetLastError() { return t_last_error; }
extern "C" void SetLastError(DWORD error) { t_last_error = error; }
extern "C" DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }
extern "C" DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
