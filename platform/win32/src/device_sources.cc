// Reading the machine for device identification: interfaces, buses, disks.
#include "device_sources.h"

#include <dirent.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if_arp.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace win32 {
namespace device {

namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset, so "PARLANE_DEV_ROOT=" still gives the fallback.
  return v && *v ? std::string(v) : std::string(fallback);
}

// A missing or unreadable folder gives an empty list; the names are sorted so that every caller
// sees one stable order.
std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string Basename(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Dirname(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "/a" and a name with no slash both give "/", so PnpInstanceOf's upward walk always reaches "/"
  // and stops.
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

// The bus a sysfs device sits on: the last part of its "subsystem" link.
std::string SubsystemOf(const std::string& device_path) {
  char target[PATH_MAX];
  // readlink writes no NUL, so one byte is kept back for the one added below; a missing link gives
  // "".
  const ssize_t n = ::readlink((device_path + "/subsystem").c_str(), target, sizeof(target) - 1);
  if (n <= 0) return "";
  target[n] = '\0';
  return Basename(target);
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "02:fc:00:00:00:01" -> bytes.
std::vector<std::uint8_t> ParseHardwareAddress(const std::string& text) {
  std::vector<std::uint8_t> out;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, ':')) {
    // Each part must be one or two hex digits: "02:fc" gives {0x02, 0xfc}, while "02::fc" or "0g"
    // give an empty vector, as does empty text.
    if (part.empty() || part.size() > 2) return {};
    char* end = nullptr;
    const long v = std::strtol(part.c_str(), &end, 16);
    if (*end != '\0') return {};
    out.push_back(static_cast<std::uint8_t>(v));
  }
  return out;
}

unsigned ReadUnsigned(const std::string& path) {
  const std::string text = ReadAttribute(path);
  // Base 0 lets "0x10" read as 16; an unreadable attribute gives 0.
  return text.empty() ? 0 : static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 0));
}

std::vector<NetInterface> InterfacesFromSysfs() {
  const std::string net = SysfsRoot() + "/class/net";
  std::vector<NetInterface> out;
  // Interfaces come out in folder-name order here; ListNetInterfaces then orders them by index.
  for (const std::string& name : ListFolder(net)) {
    const std::string dir = net + "/" + name;
    NetInterface i;
    i.name = name;
    i.index = ReadUnsigned(dir + "/ifindex");
    i.arp_type = ReadUnsigned(dir + "/type");
    i.address = ParseHardwareAddress(ReadAttribute(dir + "/address"));
    i.wireless = IsWireless(name);
    out.push_back(std::move(i));
  }
  return out;
}

std::vector<NetInterface> InterfacesFromGetifaddrs() {
  std::vector<NetInterface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  std::map<std::string, NetInterface> by_name;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // Only AF_PACKET entries carry the index and hardware address; the IPv4 and IPv6 entries of
    // the same interface are skipped.
    if (!a->ifa_name || !a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    NetInterface i;
    i.name = a->ifa_name;
    i.index = static_cast<unsigned>(ll->sll_ifindex);
    i.arp_type = ll->sll_hatype;
    // The hardware length is clamped to the size of sll_addr before copying.
    i.address.assign(ll->sll_addr, ll->sll_addr + std::min<size_t>(ll->sll_halen, sizeof(ll->sll_addr)));
    // emplace keeps the first packet entry for a name, and the map hands interfaces out in name
    // order.
    by_name.emplace(i.name, std::move(i));
  }
  ::freeifaddrs(list);
  for (auto& entry : by_name) {
    // Wireless is still probed under SysfsRoot(), which is "/sys" on this path.
    entry.second.wireless = IsWireless(entry.first);
    out.push_back(std::move(entry.second));
  }
  return out;
}

}  // namespace

std::string SysfsRoot() { return EnvOr("PARLANE_SYSFS_ROOT", "/sys"); }

bool SysfsRootOverridden() {
  const char* v = std::getenv("PARLANE_SYSFS_ROOT");
  // Uses the same empty-means-unset rule as EnvOr, so SysfsRoot() and the choice of source in
  // ListNetInterfaces always agree.
  return v && *v;
}

std::string DevRoot() { return EnvOr("PARLANE_DEV_ROOT", "/dev"); }

namespace {
std::string ReadRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
}  // namespace

std::string ReadAttribute(const std::string& path) {
  std::string text = ReadRaw(path);
  // Only one final newline is removed; other whitespace stays.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<NetInterface> ListNetInterfaces() {
  std::vector<NetInterface> out = SysfsRootOverridden() ? InterfacesFromSysfs() : InterfacesFromGetifaddrs();
  // stable_sort keeps the name order among equal indexes, such as the 0 that ReadUnsigned gives
  // for an unreadable ifindex.
  std::stable_sort(out.begin(), out.end(),
                   [](const NetInterface& a, const NetInterface& b) { return a.index < b.index; });
  return out;
}

bool IsWireless(const std::string& interface_name) {
  const std::string dir = SysfsRoot() + "/class/net/" + interface_name;
  return Exists(dir + "/wireless") || Exists(dir + "/phy80211");
}

std::string PnpInstanceOf(const std::string& interface_name) {
  const std::string link = SysfsRoot() + "/class/net/" + interface_name + "/device";
  char resolved[PATH_MAX];
  // No resolvable "device" link, as for loopback, means a virtual interface.
  if (!::realpath(link.c_str(), resolved)) return "ROOT\\NET\\" + interface_name;
  std::string device = resolved;
  std::string bus = SubsystemOf(device);
  // A virtio function is what the machine sees of a PCI device; Windows names
  // the PCI device.
  while (bus == "virtio" && device.size() > 1) {
    // Example: a device at .../0000:00:03.0/virtio0 on bus virtio climbs to .../0000:00:03.0 on
    // bus pci, giving "PCI\0000:00:03.0".
    device = Dirname(device);
    bus = SubsystemOf(device);
  }
  if (bus.empty()) return "ROOT\\NET\\" + interface_name;
  return Upper(bus) + "\\" + Basename(device);
}

std::vector<std::string> ListDisks() {
  std::vector<std::string> disks;
  const std::string block = SysfsRoot() + "/block";
  for (const std::string& name : ListFolder(block)) {
    // Loop, RAM, zram, device-mapper and md devices have no "device"; optical
    // drives are not physical drives on Windows.
    if (!Exists(block + "/" + name + "/device")) continue;
    // Drives named "sr" are dropped by prefix; the type check below catches optical drives under
    // other names.
    if (name.rfind("sr", 0) == 0) continue;
    if (ReadAttribute(block + "/" + name + "/device/type") == "5") continue;
    disks.push_back(name);
  }
  return disks;
}

DiskStrings ReadDiskStrings(const std::string& disk) {
  const std::string dir = SysfsRoot() + "/block/" + disk;
  DiskStrings s;
  s.model = ReadAttribute(dir + "/device/model");
  s.revision = ReadAttribute(dir + "/device/rev");
  // Falls back to firmware_rev when rev is missing or empty.
  if (s.revision.empty()) s.revision = ReadAttribute(dir + "/device/firmware_rev");
  s.serial = ReadAttribute(dir + "/serial");
  if (s.serial.empty()) s.serial = ReadAttribute(dir + "/device/serial");
  if (s.serial.empty()) {
    // SCSI unit serial number page: code, page, 16-bit length, then the text.
    const std::string page = ReadRaw(dir + "/device/vpd_pg80");
    if (page.size() > 4) {
      // The length is big-endian in bytes 2 and 3: 00 80 00 08 followed by eight characters gives
      // those eight as the serial; substr clamps a length larger than the page.
      const size_t length = (static_cast<unsigned char>(page[2]) << 8) | static_cast<unsigned char>(page[3]);
      s.serial = page.substr(4, length);
    }
  }
  return s;
}

}  // namespace device
}  // namespace win32
