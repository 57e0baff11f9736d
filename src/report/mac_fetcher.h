// The primary network adapter's hardware address.
#pragma once

#include <windows.h>
#include <iphlpapi.h>

namespace OvMacID {

class CMacFetcher {
 public:
  virtual ~CMacFetcher();

  // Fills `mac` (6 bytes) from the first route that gives an address: the
  // adapter list, NetBIOS, then the fixed address 1a:2b:3c:4d:5e:6f. Always
  // true.
  static bool GetMac(BYTE* mac);

  // 0 PCI Ethernet, 1 wireless, 2 other Ethernet, 3 anything else or
  // unreadable; lower is preferred.
  static int GetAdapterClass(const char* adapter_name);

  // The choice among the adapters of a list: the first one is taken whatever
  // its type, and replaced only by a later Ethernet or PPP adapter of a
  // strictly lower class. `mac` must start zeroed; true when it no longer is.
  static bool PickAdapter(const IP_ADAPTER_INFO* adapters, BYTE* mac);

 private:
  static bool GetMacFromAdapterList(BYTE* mac);
  static bool GetMacFromNetbios(BYTE* mac);
};

}  // namespace OvMacID
