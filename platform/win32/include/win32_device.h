// Device identification and its helpers: disk device control, named file
// mappings, private-profile (INI) reads, the operating system version, the
// system folder and yielding the processor.
//
// Test knobs (environment, read at each call):
//   PARLANE_SYSFS_ROOT  read this folder in place of /sys: network interfaces
//                       (class/net, listed from there instead of getifaddrs)
//                       and disks (block)
//   PARLANE_DEV_ROOT    device nodes of the disks, in place of /dev
//   PARLANE_SHM_NAMESPACE  a name space for named file mappings, so that
//                       tests do not meet the mappings of real processes
#pragma once

#include "win32_types.h"
#include "winreg.h"

struct _SECURITY_ATTRIBUTES;
struct _OVERLAPPED;

// --- version, system folder, scheduling --------------------------------------

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;

// --- named file mappings ------------------------------------------------------

#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

#ifndef ERROR_INVALID_ADDRESS
#define ERROR_INVALID_ADDRESS 487L
#endif

extern "C" {

// Reports an NT platform, version 10.0. The size field must be set.
BOOL GetVersionExW(LPOSVERSIONINFOW version_info);

// The system folder: where the stand-in libraries live (the folder of
// libwin32.so), in Windows form. Returns the length copied, or the size
// needed (with its NUL) when the buffer is too small.
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);

// Yields the processor to another ready thread.
BOOL SwitchToThread();

// Only memory-backed mappings (file = INVALID_HANDLE_VALUE). A named mapping
// is shared by every process of the user that creates or opens the same
// name, and lives while any of them holds a handle or a view of it: the first
// creator gets zeroed memory (GetLastError() 0), later ones get the same
// memory and ERROR_ALREADY_EXISTS. "Local\" and "Global\" prefixes are
// accepted and ignored. An unnamed mapping is private to the process.
HANDLE CreateFileMappingW(HANDLE file, _SECURITY_ATTRIBUTES* attributes, DWORD protect, DWORD maximum_size_high,
                          DWORD maximum_size_low, LPCWSTR name);
// bytes 0 maps the whole section from the offset.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desired_access, DWORD offset_high, DWORD offset_low, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID base_address);

// Private-profile (INI) reads. Section and key names compare without regard
// to case; blanks around names and values are dropped, and a value in
// matching double or single quotes loses them. A missing file, section or key
// gives the default (its trailing blanks removed). The value is cut to
// size - 1 characters; returns the number of characters copied.
DWORD GetPrivateProfileStringA(LPCSTR app_name, LPCSTR key_name, LPCSTR default_value, LPSTR returned,
                               DWORD size, LPCSTR file_name);
// The value's leading decimal number (or 0x hexadecimal), 0 when it has none;
// the default when the key is missing.
UINT GetPrivateProfileIntA(LPCSTR app_name, LPCSTR key_name, INT default_value, LPCSTR file_name);

// Disk devices opened by CreateFileW/A as "\\.\PhysicalDriveN" (the N-th
// disk of sysfs "block", in name order, optical drives left out) answer:
//   SMART_GET_VERSION, SMART_RCV_DRIVE_DATA with ID_CMD: the ATA identify
//     data of the disk (Linux HDIO_GET_IDENTITY), for a handle opened with
//     read or write access on a disk that answers it;
//   IOCTL_STORAGE_QUERY_PROPERTY (standard device property): a device
//     descriptor with the disk's model, revision and serial number from
//     sysfs, for any handle. Its serial is given in ATA identify order (each
//     pair of bytes exchanged), as disks report it through this query.
// Other codes fail with ERROR_INVALID_FUNCTION. "\\.\ScsiN:" has no
// counterpart here: opening it fails with ERROR_FILE_NOT_FOUND.
BOOL DeviceIoControl(HANDLE device, DWORD io_control_code, LPVOID in_buffer, DWORD in_buffer_size,
                     LPVOID out_buffer, DWORD out_buffer_size, LPDWORD bytes_returned, _OVERLAPPED* overlapped);

}  // extern "C"
