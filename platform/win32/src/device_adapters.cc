// The adapter list (iphlpapi) and the registry values of the network adapter
// class key, both derived from the machine's network interfaces.
#include <net/if_arp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "device_hooks.h"
#include "device_sources.h"
#include "iphlpapi.h"
#include "win32_handle.h"
#include "winreg.h"

namespace {

// Ethernet-framed interfaces are split by their wireless flag into 802.11 and Ethernet; any ARP
// type not listed, including unknown ones, reports MIB_IF_TYPE_OTHER.
UINT WindowsType(const win32::device::NetInterface& i) {
  switch (i.arp_type) {
    case ARPHRD_ETHER:
      return i.wireless ? IF_TYPE_IEEE80211 : MIB_IF_TYPE_ETHERNET;
    case ARPHRD_PPP:
      return MIB_IF_TYPE_PPP;
    case ARPHRD_SLIP:
      return MIB_IF_TYPE_SLIP;
    default:
      return MIB_IF_TYPE_OTHER;
  }
}

// snprintf cuts the text to size - 1 bytes and always ends it with a NUL, so long interface names
// are truncated rather than overflowing the fixed fields.
void CopyText(char* out, size_t size, const std::string& text) {
  std::snprintf(out, size, "%s", text.c_str());
}

}  // namespace

// A two-call protocol: a null or short buffer gets ERROR_BUFFER_OVERFLOW and the needed size, then
// a second call fills it. Loopback is dropped first, so with eth0, wlan0 and lo the answer is 2 *
// sizeof(IP_ADAPTER_INFO), and a machine with only lo gives ERROR_NO_DATA.
extern "C" DWORD WINAPI GetAdaptersInfo(PIP_ADAPTER_INFO adapter_info, ULONG* size) {
  if (!size) return ERROR_INVALID_PARAMETER;
  std::vector<win32::device::NetInterface> adapters = win32::device::ListNetInterfaces();
  adapters.erase(std::remove_if(adapters.begin(), adapters.end(),
                                [](const auto& i) { return i.arp_type == ARPHRD_LOOPBACK; }),
                 adapters.end());
  if (adapters.empty()) return ERROR_NO_DATA;
  const ULONG needed = static_cast<ULONG>(adapters.size() * sizeof(IP_ADAPTER_INFO));
  if (!adapter_info || *size < needed) {
    *size = needed;
    return ERROR_BUFFER_OVERFLOW;
  }
  // Everything left unset, such as the IP and gateway lists, reads as zero.
  std::memset(adapter_info, 0, needed);
  for (size_t k = 0; k < adapters.size(); ++k) {
    const auto& a = adapters[k];
    IP_ADAPTER_INFO& r = adapter_info[k];
    // The records form a linked list inside the caller's own buffer; the last one ends it with
    // nullptr.
    r.Next = k + 1 < adapters.size() ? &adapter_info[k + 1] : nullptr;
    r.ComboIndex = a.index;
    r.Index = a.index;
    CopyText(r.AdapterName, sizeof(r.AdapterName), a.name);
    // No separate description exists, so the interface name fills both fields.
    CopyText(r.Description, sizeof(r.Description), a.name);
    // Hardware addresses longer than MAX_ADAPTER_ADDRESS_LENGTH are cut to that length.
    r.AddressLength = static_cast<UINT>(std::min<size_t>(a.address.size(), MAX_ADAPTER_ADDRESS_LENGTH));
    if (r.AddressLength != 0) std::memcpy(r.Address, a.address.data(), r.AddressLength);
    r.Type = WindowsType(a);
    // Points at the record's own zeroed address list.
    r.CurrentIpAddress = &r.IpAddressList;
  }
  return ERROR_SUCCESS;
}

namespace win32 {

bool IsServedSystemLibrary(const std::string& name_utf8) {
  const size_t slash = name_utf8.find_last_of("/\\");
  std::string base = slash == std::string::npos ? name_utf8 : name_utf8.substr(slash + 1);
  std::transform(base.begin(), base.end(), base.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return base == "iphlpapi.dll";
}

}  // namespace win32

// --- registry ----------------------------------------------------------------

namespace {

// Kept lowercase with its trailing backslash, because it is compared against the lowercased sub
// key.
const char kAdapterClassKey[] = "system\\currentcontrolset\\control\\network\\{4d36e972-e325-11ce-bfc1-08002be10318}\\";
const char kConnection[] = "\\connection";

// The handle object for an opened Connection key; it keeps only the adapter name, in the caller's
// letter case, and queries read sysfs afresh each time.
class RegistryKey : public win32::KernelObject {
 public:
  explicit RegistryKey(std::string adapter) : adapter_(std::move(adapter)) {}
  const std::string& adapter() const { return adapter_; }

 private:
  std::string adapter_;
};

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Follows the registry size protocol. A null data_size is accepted only when data is null too.
// Null data asks for the size, and a short buffer gets ERROR_MORE_DATA with the needed length.
// Otherwise the bytes are copied and *data_size is set to their length.
LSTATUS ReturnData(const void* bytes, DWORD length, DWORD value_type, LPDWORD type, LPBYTE data, LPDWORD data_size) {
  if (type) *type = value_type;
  if (!data_size) return data ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
  if (!data) {
    *data_size = length;
    return ERROR_SUCCESS;
  }
  if (*data_size < length) {
    *data_size = length;
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, bytes, length);
  *data_size = length;
  return ERROR_SUCCESS;
}

}  // namespace

extern "C" {

// Only HKEY_LOCAL_MACHINE has keys here, and options and access rights are ignored. The sub key
// must be the class key, one adapter name and \Connection; for example
// "...\{4d36e972-...}\eth0\Connection" opens adapter "eth0".
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD /*options*/, REGSAM /*desired*/, PHKEY result) {
  if (!result || !sub_key) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (key != HKEY_LOCAL_MACHINE) return ERROR_FILE_NOT_FOUND;
  const std::string path = Lower(sub_key);
  const size_t prefix = sizeof(kAdapterClassKey) - 1;
  const size_t suffix = sizeof(kConnection) - 1;
  // Using <= rather than < demands at least one character between the prefix and the suffix.
  if (path.size() <= prefix + suffix || path.compare(0, prefix, kAdapterClassKey) != 0 ||
      path.compare(path.size() - suffix, suffix, kConnection) != 0) {
    return ERROR_FILE_NOT_FOUND;
  }
  // The adapter's name keeps its letter case.
  const std::string adapter = std::string(sub_key).substr(prefix, path.size() - prefix - suffix);
  // The name must be a single existing entry directly under sysfs class/net; separators and dot
  // names are refused before the path is built.
  if (adapter.empty() || adapter.find_first_of("\\/") != std::string::npos || adapter == "." || adapter == ".." ||
      !win32::device::Exists(win32::device::SysfsRoot() + "/class/net/" + adapter)) {
    return ERROR_FILE_NOT_FOUND;
  }
  *result = reinterpret_cast<HKEY>(win32::RegisterHandle(std::make_shared<RegistryKey>(adapter)));
  return ERROR_SUCCESS;
}

// The value name matches in any letter case; a null name is treated as empty and so reads as
// missing.
LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD data_size) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  auto k = win32::LookupHandleAs<RegistryKey>(reinterpret_cast<HANDLE>(key));
  if (!k) return ERROR_INVALID_HANDLE;
  const std::string name = Lower(value_name ? value_name : "");
  const std::string dir = win32::device::SysfsRoot() + "/class/net/" + k->adapter();
  if (name == "mediasubtype") {
    // 1: IEEE 802.3, 2: native 802.11. Other media have no such value.
    if (win32::device::ReadAttribute(dir + "/type") != std::to_string(ARPHRD_ETHER)) return ERROR_FILE_NOT_FOUND;
    const DWORD value = win32::device::IsWireless(k->adapter()) ? 2 : 1;
    return ReturnData(&value, sizeof(value), REG_DWORD, type, data, data_size);
  }
  if (name == "pnpinstanceid") {
    const std::string id = win32::device::PnpInstanceOf(k->adapter());
    // The length counts the terminating NUL, as REG_SZ data carries it.
    return ReturnData(id.c_str(), static_cast<DWORD>(id.size() + 1), REG_SZ, type, data, data_size);
  }
  return ERROR_FILE_NOT_FOUND;
}

// The predefined roots are never registered, so closing them succeeds without a lookup; any other
// handle must be a RegistryKey.
LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT || key == HKEY_USERS) {
    return ERROR_SUCCESS;
  }
  if (!win32::LookupHandleAs<RegistryKey>(reinterpret_cast<HANDLE>(key))) return ERROR_INVALID_HANDLE;
  win32::UnregisterHandle(reinterpret_cast<HANDLE>(key));
  return ERROR_SUCCESS;
}

}  // extern "C"
