// A machine made of files: a sysfs tree with network interfaces and disks, an
// empty device folder, an application-data folder, a processor brand and a
// name space for shared memory, all handed to the stand-in through its
// environment knobs. Everything lives in one temporary folder, removed at the
// end.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "parlane_test/hex.h"
#include "parlane_test/temp_dir.h"

namespace fake {

namespace fs = std::filesystem;

using parlane_test::Md5Hex;

inline void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

using parlane_test::ReadFile;

enum class Bus { kPci, kVirtioPci, kUsb, kVirtual };

struct Interface {
  std::string name;
  std::string mac;  // "aa:bb:cc:dd:ee:ff"
  unsigned type = 1;  // ARPHRD_ETHER
  Bus bus = Bus::kPci;
  bool wireless = false;
};

struct Disk {
  std::string name;  // "sda"
  std::string serial;
  std::string model;
  std::string revision;
};

class Machine {
 public:
  Machine() {
    fs::create_directories(sys() / "class/net");
    fs::create_directories(sys() / "block");
    fs::create_directories(dev());
    fs::create_directories(appdata());
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  fs::path root() const { return root_; }
  fs::path sys() const { return root_ / "sys"; }
  fs::path dev() const { return root_ / "dev"; }
  fs::path appdata() const { return root_ / "appdata"; }
  fs::path cache_file() const { return appdata() / "Varlen/tally/GlobalMgr.db"; }
  std::string shm_namespace() const { return "t" + root_.filename().string(); }

  void AddInterface(const Interface& i) {
    const fs::path dir = sys() / "class/net" / i.name;
    fs::create_directories(dir);
    WriteFile(dir / "address", i.mac + "\n");
    WriteFile(dir / "type", std::to_string(i.type) + "\n");
    WriteFile(dir / "ifindex", std::to_string(++next_index_) + "\n");
    if (i.wireless) fs::create_directories(dir / "wireless");
    const std::string slot = "0000:00:0" + std::to_string(next_index_) + ".0";
    fs::path device;
    switch (i.bus) {
      case Bus::kPci:
        device = sys() / "devices/pci0000:00" / slot;
        Subsystem(device, "pci");
        break;
      case Bus::kVirtioPci:
        Subsystem(sys() / "devices/pci0000:00" / slot, "pci");
        device = sys() / "devices/pci0000:00" / slot / ("virtio" + std::to_string(next_index_));
        Subsystem(device, "virtio");
        break;
      case Bus::kUsb:
        Subsystem(sys() / "devices/pci0000:00/0000:00:14.0", "pci");
        device = sys() / "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0";
        Subsystem(device, "usb");
        break;
      case Bus::kVirtual:
        return;
    }
    fs::create_symlink(device, dir / "device");
  }

  void AddDisk(const Disk& d) {
    const fs::path dir = sys() / "block" / d.name;
    fs::create_directories(dir / "device");
    if (!d.serial.empty()) WriteFile(dir / "serial", d.serial + "\n");
    if (!d.model.empty()) WriteFile(dir / "device/model", d.model + "\n");
    if (!d.revision.empty()) WriteFile(dir / "device/rev", d.revision + "\n");
  }

  // A block device that is not a disk (no "device").
  void AddVirtualBlock(const std::string& name) { fs::create_directories(sys() / "block" / name); }

  // Environment of a process that runs on this machine. A brand of nullptr
  // means "no brand".
  std::map<std::string, std::string> Environment(const char* brand) const {
    return {{"PARLANE_SYSFS_ROOT", sys().string()},
            {"PARLANE_DEV_ROOT", dev().string()},
            {"APPDATA", appdata().string()},
            {"PARLANE_CPU_BRAND", brand ? brand : ""},
            {"PARLANE_SHM_NAMESPACE", shm_namespace()}};
  }

  // Makes this process run on the machine.
  void Enter(const char* brand) const {
    for (const auto& [key, value] : Environment(brand)) ::setenv(key.c_str(), value.c_str(), 1);
  }

 private:
  void Subsystem(const fs::path& device, const std::string& bus) {
    fs::create_directories(device);
    if (!fs::exists(fs::symlink_status(device / "subsystem"))) {
      fs::create_symlink(sys() / "bus" / bus, device / "subsystem");
    }
  }

  const parlane_test::TempDir dir_;
  const fs::path root_ = dir_.path();
  unsigned next_index_ = 1;  // 1 is loopback's
};

}  // namespace fake
