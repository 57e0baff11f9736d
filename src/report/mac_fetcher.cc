/*
 * Chooses a six-byte network adapter address on Windows. GetMac tries the IP helper adapter list,
 * then NetBIOS adapter status, and finally copies a fixed address, so the buffer is always filled.
 * The adapter-list route loads iphlpapi.dll at run time and ranks adapters with PickAdapter, which
 * has GetAdapterClass rate each one from its registry Connection key.
 */
#include "mac_fetcher.h"

#include <nb30.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace OvMacID {

namespace {

const char kNetworkClassKey[] = "System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
const BYTE kFallbackMac[6] = {0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F};
const int kAdapterRecords = 16;

bool IsZero(const BYTE* mac) {
  for (int i = 0; i < 6; ++i) {
    if (mac[i] != 0) return false;
  }
  return true;
}

typedef DWORD(WINAPI* GetAdaptersInfoFn)(PIP_ADAPTER_INFO, ULONG*);

}  // namespace

CMacFetcher::~CMacFetcher() = default;

bool CMacFetcher::GetMac(BYTE* mac) {
  // Each route starts from a zeroed buffer; PickAdapter relies on that to tell that no adapter has
  // been taken yet.
  std::memset(mac, 0, 6);
  if (GetMacFromAdapterList(mac)) return true;
  std::memset(mac, 0, 6);
  if (GetMacFromNetbios(mac)) return true;
  std::memcpy(mac, kFallbackMac, sizeof(kFallbackMac));
  return true;
}

bool CMacFetcher::GetMacFromAdapterList(BYTE* mac) {
  WCHAR system_dir[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system_dir, MAX_PATH);
  // A zero length means failure, and MAX_PATH or more means the directory did not fit, so the
  // joined path would be incomplete.
  if (length == 0 || length >= MAX_PATH) return false;
  const std::wstring library_path = std::wstring(system_dir) + L"\\iphlpapi.dll";
  HMODULE library = LoadLibraryW(library_path.c_str());
  if (!library) return false;

  bool found = false;
  // Through a generic function type: GetProcAddress's own type is not the
  // function's.
  auto get_adapters_info = reinterpret_cast<GetAdaptersInfoFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, "GetAdaptersInfo")));
  if (get_adapters_info) {
    std::vector<IP_ADAPTER_INFO> adapters(kAdapterRecords);
    // There is room for 16 records. A list that needs more makes the call fail with a
    // buffer-overflow status, and NetBIOS is tried instead.
    ULONG size = static_cast<ULONG>(sizeof(IP_ADAPTER_INFO) * kAdapterRecords);
    if (get_adapters_info(adapters.data(), &size) == ERROR_SUCCESS) found = PickAdapter(adapters.data(), mac);
  }
  FreeLibrary(library);
  return found;
}

bool CMacFetcher::PickAdapter(const IP_ADAPTER_INFO* adapters, BYTE* mac) {
  int best_class = 3;
  for (const IP_ADAPTER_INFO* adapter = adapters; adapter; adapter = adapter->Next) {
    // While `mac` is still zero, every adapter is taken, so an adapter whose address is all zero
    // leaves first place to the next one. For example, with a wireless adapter (class 1) followed
    // by a PCI Ethernet one (class 0), the second replaces the first because 0 < 1.
    if (IsZero(mac)) {
      std::memcpy(mac, adapter->Address, 6);
      best_class = GetAdapterClass(adapter->AdapterName);
      continue;
    }
    if (adapter->Type != MIB_IF_TYPE_ETHERNET && adapter->Type != MIB_IF_TYPE_PPP) continue;
    const int adapter_class = GetAdapterClass(adapter->AdapterName);
    if (adapter_class < best_class) {
      std::memcpy(mac, adapter->Address, 6);
      best_class = adapter_class;
    }
  }
  return !IsZero(mac);
}

int CMacFetcher::GetAdapterClass(const char* adapter_name) {
  char sub_key[MAX_PATH] = {};
  const int n = std::snprintf(sub_key, sizeof(sub_key), "%s\\%s\\Connection", kNetworkClassKey, adapter_name);
  // A key path that would reach 260 characters gives class 3 instead of opening a truncated key.
  if (n < 0 || n >= static_cast<int>(sizeof(sub_key))) return 3;

  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, sub_key, 0, KEY_READ, &key) != ERROR_SUCCESS) return 3;
  DWORD media_sub_type = 0;
  DWORD type = 0;
  DWORD size = sizeof(media_sub_type);
  char pnp_instance_id[MAX_PATH] = {};
  bool readable =
      RegQueryValueExA(key, "MediaSubType", nullptr, &type, reinterpret_cast<LPBYTE>(&media_sub_type), &size) ==
      ERROR_SUCCESS;
  if (readable) {
    // PnpInstanceID is read only if MediaSubType was; a failure of either gives class 3.
    size = sizeof(pnp_instance_id) - 1;  // the last byte stays the terminator
    readable = RegQueryValueExA(key, "PnpInstanceID", nullptr, &type, reinterpret_cast<LPBYTE>(pnp_instance_id),
                                &size) == ERROR_SUCCESS;
  }
  RegCloseKey(key);
  if (!readable) return 3;

  const bool on_pci = std::strncmp(pnp_instance_id, "PCI", 3) == 0;
  // Only MediaSubType 1 is split by the "PCI" prefix: 1 with that prefix gives 0, 1 without it
  // gives 2, 2 gives 1, and any other value gives 3.
  if (media_sub_type == 1 && on_pci) return 0;
  if (media_sub_type == 2) return 1;
  if (media_sub_type == 1) return 2;
  return 3;
}

bool CMacFetcher::GetMacFromNetbios(BYTE* mac) {
  NCB ncb;
  LANA_ENUM lana_enum;
  std::memset(&ncb, 0, sizeof(ncb));
  std::memset(&lana_enum, 0, sizeof(lana_enum));
  ncb.ncb_command = NCBENUM;
  ncb.ncb_buffer = reinterpret_cast<UCHAR*>(&lana_enum);
  ncb.ncb_length = sizeof(lana_enum);
  // NCBENUM fills the list of LAN adapter numbers; if it fails, this route ends.
  if (Netbios(&ncb) != NRC_GOODRET) return false;

  struct {
    ADAPTER_STATUS status;
    NAME_BUFFER names[30];
  } adapter;
  // Adapters are tried from the last number in the list to the first. Each is reset before its
  // status query, and the first nonzero address wins.
  for (int i = lana_enum.length - 1; i >= 0; --i) {
    std::memset(&ncb, 0, sizeof(ncb));
    ncb.ncb_command = NCBRESET;
    ncb.ncb_lana_num = lana_enum.lana[i];
    if (Netbios(&ncb) != NRC_GOODRET) continue;

    std::memset(&ncb, 0, sizeof(ncb));
    std::memset(&adapter, 0, sizeof(adapter));
    ncb.ncb_command = NCBASTAT;
    ncb.ncb_lana_num = lana_enum.lana[i];
    // '*' as the call name asks the local adapter for its own status.
    ncb.ncb_callname[0] = '*';
    ncb.ncb_buffer = reinterpret_cast<UCHAR*>(&adapter);
    ncb.ncb_length = sizeof(adapter);
    if (Netbios(&ncb) != NRC_GOODRET) continue;
    std::memcpy(mac, adapter.status.adapter_address, 6);
    if (!IsZero(mac)) return true;
  }
  return false;
}

}  // namespace OvMacID
