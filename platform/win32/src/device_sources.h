// Where device identification reads the machine: sysfs, getifaddrs and the
// disk device nodes (not installed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win32 {
namespace device {

// PARLANE_SYSFS_ROOT, else "/sys".
std::string SysfsRoot();
bool SysfsRootOverridden();
// PARLANE_DEV_ROOT, else "/dev".
std::string DevRoot();

// A sysfs attribute's text without its final line end; empty when it cannot
// be read.
std::string ReadAttribute(const std::string& path);
bool Exists(const std::string& path);

struct NetInterface {
  std::string name;
  unsigned index = 0;
  unsigned arp_type = 0;  // ARPHRD_*
  std::vector<std::uint8_t> address;
  bool wireless = false;
};

// The interfaces in index order (loopback included): from getifaddrs, or from
// <root>/class/net when a sysfs root is given.
std::vector<NetInterface> ListNetInterfaces();
bool IsWireless(const std::string& interface_name);
// "PCI\<slot>" for an interface on a PCI function (also behind virtio),
// "USB\<port>" on USB, "ROOT\NET\<name>" for a virtual interface.
std::string PnpInstanceOf(const std::string& interface_name);

// The whole disks of <root>/block in name order (optical drives left out).
std::vector<std::string> ListDisks();

struct DiskStrings {
  std::string model;
  std::string revision;
  std::string serial;
};
DiskStrings ReadDiskStrings(const std::string& disk);

}  // namespace device
}  // namespace win32
