// Contract tests of the stand-ins device identification relies on: profile
// reads, named memory sections, disk device queries, NetBIOS.
#include <gtest/gtest.h>
#include <windows.h>
#include <nb30.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_machine.h"
#include "../../platform/win32/src/device_hooks.h"

namespace {

namespace fs = std::filesystem;

// Section and key names match regardless of case and surrounding blanks, and only the first
// section with a given name is searched. Within that section the first occurrence of a key wins,
// so "config1" gives "abc def", not "second occurrence". Lines may end in CRLF or LF.
TEST(PrivateProfile, ReadsLikeWindows) {
  fake::Machine machine;
  const fs::path ini = machine.root() / "a.ini";
  fake::WriteFile(ini,
                  "; comment\r\n"
                  "top=before any section\r\n"
                  "[Other]\r\n"
                  "config1=wrong section\r\n"
                  "[ profile ]\r\n"
                  "  Config1 =  abc def  \r\n"
                  "quoted=\"  kept  \"\r\n"
                  "single='x'\r\n"
                  "empty=\r\n"
                  "number=42 apples\r\n"
                  "hex=0x1F\r\n"
                  "negative=-3\r\n"
                  "text=none\r\n"
                  "config1=second occurrence\r\n"
                  "[Profile]\r\n"
                  "late=another section of the same name\n");
  const std::string file = ini.string();

  struct Case {
    const char* section;
    const char* key;
    const char* fallback;
    DWORD size;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Profile", "config1", "", 64, "abc def"},   // names ignore case and blanks
      {"Profile", "CONFIG1", "", 4, "abc"},        // cut to size - 1
      {"Profile", "quoted", "", 64, "  kept  "},   // quotes removed, inside kept
      {"Profile", "single", "", 64, "x"},
      {"Profile", "empty", "d", 64, ""},           // present but empty: not the default
      {"Profile", "missing", "dflt  ", 64, "dflt"},  // default, trailing blanks removed
      {"Profile", "late", "", 64, ""},             // only the first section of a name
      {"Nothing", "config1", "", 64, ""},
      {"Other", "config1", "", 64, "wrong section"},
  };
  for (const auto& c : cases) {
    char buffer[64];
    // Prefilling with 'x' shows that the call always writes a terminator.
    std::memset(buffer, 'x', sizeof(buffer));
    // The return value counts the characters copied, without the terminator. With size 4, "abc
    // def" is cut to 3 characters.
    const DWORD n = GetPrivateProfileStringA(c.section, c.key, c.fallback, buffer, c.size, file.c_str());
    EXPECT_EQ(std::string(buffer), c.expected) << c.section << "/" << c.key;
    EXPECT_EQ(n, c.expected.size());
  }
  // A missing file falls back to the default. The return value 4 is the length of "none".
  char buffer[8] = "x";
  EXPECT_EQ(GetPrivateProfileStringA("Profile", "config1", "none", buffer, sizeof(buffer),
                                     (machine.root() / "absent.ini").c_str()),
            4u);
  EXPECT_STREQ(buffer, "none");

  // Leading digits are read and the rest ignored, so "42 apples" gives 42. A 0x prefix switches to
  // hex: "0x1F" gives 31. Text with no digits gives 0, and only a missing key gives the default.
  EXPECT_EQ(GetPrivateProfileIntA("Profile", "number", 7, file.c_str()), 42u);
  EXPECT_EQ(GetPrivateProfileIntA("Profile", "hex", 7, file.c_str()), 31u);
  // The -3 comes back as an unsigned value, so it is cast back to INT.
  EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntA("Profile", "negative", 7, file.c_str())), -3);
  EXPECT_EQ(GetPrivateProfileIntA("Profile", "text", 7, file.c_str()), 0u);
  EXPECT_EQ(GetPrivateProfileIntA("Profile", "missing", 7, file.c_str()), 7u);
}

// A separate namespace per Machine keeps sections from leaking between tests. A named section
// lives as long as any handle or view refers to it, and its memory starts zeroed each time it is
// created anew.
TEST(NamedSection, ZeroedForTheFirstSharedAfterwards) {
  fake::Machine machine;  // for a name space of its own
  ::setenv("PARLANE_SHM_NAMESPACE", machine.shm_namespace().c_str(), 1);
  const wchar_t* name = L"Local\\.Section";

  HANDLE first = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 20, name);
  ASSERT_NE(first, nullptr);
  // ERROR_SUCCESS after a successful create means the section is new. The second create reports
  // ERROR_ALREADY_EXISTS instead.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  auto* a = static_cast<unsigned char*>(MapViewOfFile(first, FILE_MAP_ALL_ACCESS, 0, 0, 20));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(a, a + 20), std::vector<unsigned char>(20, 0));
  std::memset(a, 0x5A, 20);

  HANDLE second = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 20, name);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // A view size of 0 maps the whole section.
  auto* b = static_cast<unsigned char*>(MapViewOfFile(second, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[19], 0x5A);
  b[0] = 1;
  // A write through b shows up through a, so both views share one memory.
  EXPECT_EQ(a[0], 1);  // one memory

  // A view keeps the section alive after every handle is closed.
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_TRUE(UnmapViewOfFile(a));
  // Only view b is still open at this point, and that is enough to keep the section alive.
  HANDLE third = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 20, name);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_TRUE(CloseHandle(third));
  EXPECT_TRUE(UnmapViewOfFile(b));
  // Unmapping the same view twice fails the second time.
  EXPECT_FALSE(UnmapViewOfFile(b));

  // With the last user gone the next one starts from zero.
  HANDLE fresh = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 20, name);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  auto* c = static_cast<unsigned char*>(MapViewOfFile(fresh, FILE_MAP_ALL_ACCESS, 0, 0, 20));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(c, c + 20), std::vector<unsigned char>(20, 0));
  EXPECT_TRUE(UnmapViewOfFile(c));
  EXPECT_TRUE(CloseHandle(fresh));

  // Unnamed sections are private; bad requests fail.
  HANDLE mine = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, nullptr);
  ASSERT_NE(mine, nullptr);
  // The private section holds 8 bytes, so a 9-byte view is refused.
  EXPECT_EQ(MapViewOfFile(mine, FILE_MAP_ALL_ACCESS, 0, 0, 9), nullptr);
  EXPECT_TRUE(CloseHandle(mine));
  // A named section cannot be created with size 0.
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, name), nullptr);
  EXPECT_EQ(MapViewOfFile(nullptr, FILE_MAP_READ, 0, 0, 0), nullptr);
}

// The system asks for disks and the adapter list through kernel32:
// CreateFileW with device names, LoadLibraryW of "iphlpapi.dll". Without
// this wiring every disk route and the adapter-list route find nothing.
TEST(DeviceWiring, KernelCallsReachTheDeviceStandIn) {
  // Without the disk, the device path would not resolve and the checks below would fail for the
  // wrong reason.
  fake::Machine machine;
  machine.AddDisk({"sda", "SERIAL", "Model", "1"});
  machine.Enter("Brand");

  // Access 0 is used because read access needs a device node that this machine lacks. The names
  // are accepted by both CreateFileW and CreateFileA.
  HANDLE disk = CreateFileW(L"\\\\.\\PhysicalDrive0", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  EXPECT_NE(disk, INVALID_HANDLE_VALUE)
      << "CreateFileW must hand device names to win32::OpenDevicePath (platform/win32/src/device_hooks.h)";
  if (disk != INVALID_HANDLE_VALUE) {
    EXPECT_TRUE(CloseHandle(disk));
  }
  HANDLE by_narrow_name = CreateFileA("\\\\.\\PhysicalDrive0", 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(by_narrow_name, INVALID_HANDLE_VALUE);
  if (by_narrow_name != INVALID_HANDLE_VALUE) {
    EXPECT_TRUE(CloseHandle(by_narrow_name));
  }

  // The library is loaded by its full path in the system folder, which exercises the
  // system-library name check.
  wchar_t folder[MAX_PATH] = {};
  ASSERT_GT(GetSystemDirectoryW(folder, MAX_PATH), 0u);
  HMODULE library = LoadLibraryW((std::wstring(folder) + L"\\iphlpapi.dll").c_str());
  EXPECT_NE(library, nullptr)
      << "LoadLibraryW must answer win32::IsServedSystemLibrary names with libwin32 (platform/win32/src/device_hooks.h)";
  if (library) {
    EXPECT_NE(GetProcAddress(library, "GetAdaptersInfo"), nullptr);
    EXPECT_TRUE(FreeLibrary(library));
  }
}

// PhysicalDrive0 is vda: loop0 and the optical sr0 take no drive number, so PhysicalDrive1 does
// not exist.
TEST(DiskDevice, StorageQueryAndIdentify) {
  fake::Machine machine;
  machine.AddVirtualBlock("loop0");
  machine.AddDisk({"sr0", "OPTICAL", "DVD", "1"});
  machine.AddDisk({"vda", "serial12345", "Model X", "2.0"});
  machine.Enter("Brand");

  EXPECT_TRUE(win32::IsDevicePath("\\\\.\\PhysicalDrive0"));
  EXPECT_FALSE(win32::IsDevicePath("C:\\PhysicalDrive0"));
  EXPECT_EQ(win32::OpenDevicePath("\\\\.\\PhysicalDrive1", 0, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(win32::OpenDevicePath("\\\\.\\Scsi0:", GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // Read access needs the device node, which this machine does not have.
  EXPECT_EQ(win32::OpenDevicePath("\\\\.\\PhysicalDrive0", GENERIC_READ, FILE_SHARE_READ), INVALID_HANDLE_VALUE);

  // Device names match regardless of case.
  HANDLE disk = win32::OpenDevicePath("\\\\.\\physicaldrive0", 0, FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(disk, INVALID_HANDLE_VALUE);
  STORAGE_PROPERTY_QUERY query = {};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  alignas(8) char out[512] = {};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(disk, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), out, sizeof(out), &returned,
                              nullptr));
  STORAGE_DEVICE_DESCRIPTOR d;
  std::memcpy(&d, out, sizeof(d));
  // The returned byte count covers the fixed part plus all texts, the same value as d.Size.
  EXPECT_EQ(returned, d.Size);
  EXPECT_STREQ(out + d.ProductIdOffset, "Model X");
  EXPECT_STREQ(out + d.ProductRevisionOffset, "2.0");
  // Each pair of "serial12345" is exchanged: se→es, ri→ir, al→la, 12→21, 34→43, and the trailing 5
  // stays. DescriptorText with swap set undoes this.
  EXPECT_STREQ(out + d.SerialNumberOffset, "esirla21435");  // pairs exchanged, odd last one kept
  // The vendor offset is 0, meaning no vendor text is present.
  EXPECT_EQ(d.VendorIdOffset, 0u);

  // A buffer too small for the texts gets the fixed part with no text offsets.
  ASSERT_TRUE(DeviceIoControl(disk, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), out,
                              sizeof(STORAGE_DEVICE_DESCRIPTOR) + 3, &returned, nullptr));
  std::memcpy(&d, out, sizeof(d));
  EXPECT_EQ(d.SerialNumberOffset, 0u);
  EXPECT_EQ(d.ProductIdOffset, 0u);

  // Identify needs read access; other codes are unknown.
  GETVERSIONINPARAMS version = {};
  // Without read access, the SMART request fails.
  EXPECT_FALSE(DeviceIoControl(disk, SMART_GET_VERSION, nullptr, 0, &version, sizeof(version), &returned, nullptr));
  // Unknown control codes fail with ERROR_INVALID_FUNCTION.
  EXPECT_FALSE(DeviceIoControl(disk, 0x12345678, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  EXPECT_TRUE(CloseHandle(disk));
  // Using the handle after CloseHandle fails with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(DeviceIoControl(disk, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), out, sizeof(out),
                               &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// The 0xFF fill shows the enumeration actually wrote a count of 0. The reset of lana 0 then fails,
// so the NetBIOS route can never yield an address.
TEST(Netbios, FindsNoAdapter) {
  NCB ncb = {};
  LANA_ENUM lanas;
  std::memset(&lanas, 0xFF, sizeof(lanas));
  ncb.ncb_command = NCBENUM;
  ncb.ncb_buffer = reinterpret_cast<UCHAR*>(&lanas);
  ncb.ncb_length = sizeof(lanas);
  EXPECT_EQ(Netbios(&ncb), NRC_GOODRET);
  EXPECT_EQ(lanas.length, 0);

  ncb = {};
  ncb.ncb_command = NCBRESET;
  ncb.ncb_lana_num = 0;
  EXPECT_NE(Netbios(&ncb), NRC_GOODRET);
}

TEST(SystemQueries, VersionAndSystemFolder) {
  OSVERSIONINFOW v = {};
  // The call fails unless dwOSVersionInfoSize is set first.
  EXPECT_FALSE(GetVersionExW(&v));  // the size must be set
  v.dwOSVersionInfoSize = sizeof(v);
  ASSERT_TRUE(GetVersionExW(&v));
  EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));

  wchar_t folder[MAX_PATH] = {};
  // The return value is the path length without its terminator.
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, static_cast<UINT>(MAX_PATH));
  // The stand-in libraries live there, libwin32 among them.
  const std::wstring lib = std::wstring(folder) + L"\\libwin32.so";
  EXPECT_NE(GetFileAttributesW(lib.c_str()), INVALID_FILE_ATTRIBUTES);
  // With a 1-character buffer, the call returns the size it needs, terminator included: n + 1.
  EXPECT_EQ(GetSystemDirectoryW(folder, 1), n + 1);
}

}  // namespace
