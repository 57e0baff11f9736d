// Synchronisation: events, waits, alertable sleeps and asynchronous procedure
// calls (APCs).
//
// - Events are manual- or auto-reset; names are not supported (a named event
//   fails with ERROR_NOT_SUPPORTED). CloseHandle closes them.
// - A thread handle (OpenThread) is signalled once the thread has ended.
// - QueueUserAPC queues a call to a thread; the call runs on that thread at
//   its next alertable wait (SleepEx or Wait*Ex with alertable TRUE), which
//   then runs every queued call and returns WAIT_IO_COMPLETION. A thread that
//   ends drops the calls still queued to it.
// - OpenThread works for the calling thread, and for another thread once that
//   thread has used one of the functions of this header (the stand-in learns
//   of a thread only then); otherwise it fails with ERROR_INVALID_PARAMETER,
//   as for a thread id that does not exist.
#pragma once

#include "win32_kernel.h"
#include "win32_types.h"

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_IO_COMPLETION 0x000000C0u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64

#define SYNCHRONIZE 0x00100000u
#define THREAD_SET_CONTEXT 0x0010u
#define THREAD_QUERY_INFORMATION 0x0040u
#define THREAD_ALL_ACCESS 0x001FFFFFu

typedef VOID(CALLBACK* PAPCFUNC)(ULONG_PTR parameter);

extern "C" {

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES security_attributes, BOOL manual_reset, BOOL initial_state,
                    LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);
DWORD WaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds,
                               BOOL alertable);

// 0 when the time ran out, WAIT_IO_COMPLETION when queued APCs ran.
DWORD SleepEx(DWORD milliseconds, BOOL alertable);

HANDLE OpenThread(DWORD desired_access, BOOL inherit_handle, DWORD thread_id);
DWORD QueueUserAPC(PAPCFUNC function, HANDLE thread, ULONG_PTR data);

}  // extern "C"
