// The identifier: profile-cache matching, the cache file, and computing it
// once across threads and processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_machine.h"
#include "seq_id_generator.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string Hex(const BYTE* id) { return parlane_test::LowerHex(id, 16); }

std::string CacheText(const std::string& id, const std::string& mac_hash, const std::string& disk_hash,
                      const std::string& brand_hash, bool with_config5 = true) {
  return "[Profile]\r\nconfig1=" + id + "\r\nconfig2=" + mac_hash + "\r\nconfig3=" + disk_hash +
         "\r\nconfig4=" + brand_hash + "\r\n" + (with_config5 ? "config5=1\r\n" : "");
}

// Inputs of the machines in the cases.
const std::string kMacA = "00:1a:2b:3c:4d:5e", kMacB = "00:1a:2b:3c:4d:99";
const std::string kMacTextA = "001a2b3c4d5e", kMacTextB = "001a2b3c4d99";
const fake::Disk kDiskA = {"sda", "S1", "M1", "F1"}, kDiskB = {"sda", "S2", "M2", "F2"};
const std::string kDiskTextA = "S1M1F1", kDiskTextB = "S2M2F2";
const std::string kBrandA = "Brand A", kBrandB = "Brand B";

const std::string kFirstId = fake::Md5Hex(kMacTextA + kDiskTextA);
const std::string kFirstFile =
    CacheText(kFirstId, fake::Md5Hex(kMacTextA), fake::Md5Hex(kDiskTextA), fake::Md5Hex(kBrandA));
const std::string kOldId = "0123456789abcdef0123456789abcdef";
std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

struct CacheCase {
  const char* name;
  std::optional<std::string> stored;  // GlobalMgr.db before the run
  std::string mac;
  std::optional<fake::Disk> disk;
  std::optional<std::string> brand;
  std::string expected_id;
  std::optional<std::string> expected_file;  // nullopt: left untouched
};

std::vector<CacheCase> CacheCases() {
  const std::string mac_a = fake::Md5Hex(kMacTextA), mac_b = fake::Md5Hex(kMacTextB);
  const std::string disk_a = fake::Md5Hex(kDiskTextA), disk_b = fake::Md5Hex(kDiskTextB);
  const std::string brand_a = fake::Md5Hex(kBrandA), brand_b = fake::Md5Hex(kBrandB);
  const std::string old_without_config5 = CacheText(kOldId, mac_a, "", "", false);
  const std::string brand_id = fake::Md5Hex(kMacTextA + kBrandA);
  const std::string second_id = fake::Md5Hex(kMacTextB + kDiskTextB);
  return {
      // The brand is hashed and stored, but not part of a first identifier.
      {"first_run", std::nullopt, kMacA, kDiskA, kBrandA, kFirstId, kFirstFile},
      {"unchanged_machine", kFirstFile, kMacA, kDiskA, kBrandA, kFirstId, std::nullopt},
      {"adapter_changed", kFirstFile, kMacB, kDiskA, kBrandA, kFirstId, std::nullopt},
      {"disk_changed", kFirstFile, kMacA, kDiskB, kBrandA, kFirstId, std::nullopt},
      {"adapter_and_disk_changed", kFirstFile, kMacB, kDiskB, kBrandA, second_id,
       CacheText(second_id, mac_b, disk_b, brand_a)},
      {"brand_changed", kFirstFile, kMacA, kDiskA, kBrandB, kFirstId, CacheText(kFirstId, mac_a, disk_a, brand_b)},
      {"hashes_compare_without_case", Upper(kFirstFile), kMacB, kDiskA, kBrandA, kFirstId, std::nullopt},
      // A file without config5 and without a disk hash, on a machine that
      // reads the brand but no disk: a new identifier that includes the brand.
      {"old_file_brand_now_readable", old_without_config5, kMacA, std::nullopt, kBrandA, brand_id,
       CacheText(brand_id, mac_a, "", brand_a)},
      {"old_file_brand_still_unreadable", old_without_config5, kMacA, std::nullopt, std::nullopt, kOldId,
       std::nullopt},
      {"old_file_every_input_read", CacheText(kOldId, mac_a, disk_a, brand_a, false), kMacA, kDiskA, kBrandA, kOldId,
       std::nullopt},
      // More inputs readable now than hashes stored: issued afresh.
      {"disk_readable_since", CacheText(kOldId, mac_a, "", brand_a), kMacA, kDiskA, kBrandA, kFirstId, kFirstFile},
      {"no_brand_machine_again", CacheText(kOldId, mac_a, disk_a, ""), kMacB, kDiskA, std::nullopt, kOldId,
       std::nullopt},
      {"identifier_too_short", CacheText(kOldId.substr(1), mac_a, disk_a, brand_a), kMacA, kDiskA, kBrandA, kFirstId,
       kFirstFile},
      {"identifier_not_hexadecimal", CacheText("zz" + kOldId.substr(2), mac_a, disk_a, brand_a), kMacA, kDiskA,
       kBrandA, kFirstId, kFirstFile},
      {"empty_file", std::string(), kMacA, kDiskA, kBrandA, kFirstId, kFirstFile},
  };
}

void PrintTo(const CacheCase& c, std::ostream* os) { *os << c.name; }

class ProfileCache : public ::testing::TestWithParam<CacheCase> {};

TEST_P(ProfileCache, MatchesOrReissues) {
  const CacheCase& c = GetParam();
  fake::Machine machine;
  machine.AddInterface({"eth0", c.mac, 1, fake::Bus::kPci});
  if (c.disk) machine.AddDisk(*c.disk);
  machine.Enter(c.brand ? c.brand->c_str() : nullptr);
  const auto an_old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  if (c.stored) {
    fake::WriteFile(machine.cache_file(), *c.stored);
    fs::last_write_time(machine.cache_file(), an_old_time);
  }

  BYTE id[16];
  std::memset(id, 0xCC, sizeof(id));
  OvMacID::CSeqIDGenerator generator;
  EXPECT_TRUE(generator.Generate(id));
  EXPECT_EQ(Hex(id), c.expected_id);

  ASSERT_TRUE(fs::exists(machine.cache_file()));
  if (c.expected_file) {
    EXPECT_EQ(fake::ReadFile(machine.cache_file()), *c.expected_file);
  } else {
    EXPECT_EQ(fake::ReadFile(machine.cache_file()), *c.stored);
    EXPECT_EQ(fs::last_write_time(machine.cache_file()), an_old_time);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ProfileCache, ::testing::ValuesIn(CacheCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileCacheFile, LongerFileIsCutToTheSixLines) {
  fake::Machine machine;
  machine.AddInterface({"eth0", kMacB, 1, fake::Bus::kPci});
  machine.AddDisk(kDiskB);
  machine.Enter(kBrandA.c_str());
  // A miss over a longer file leaves exactly the new six lines.
  fake::WriteFile(machine.cache_file(), kFirstFile + "; a comment\r\n[Other]\r\nkey=" + std::string(500, 'v') + "\r\n");
  BYTE id[16];
  OvMacID::CSeqIDGenerator().Generate(id);
  const std::string id_text = fake::Md5Hex(kMacTextB + kDiskTextB);
  EXPECT_EQ(Hex(id), id_text);
  EXPECT_EQ(fake::ReadFile(machine.cache_file()),
            CacheText(id_text, fake::Md5Hex(kMacTextB), fake::Md5Hex(kDiskTextB), fake::Md5Hex(kBrandA)));
}

TEST(ProfileCacheFile, NoFolderMeansNoCache) {
  fake::Machine machine;
  machine.AddInterface({"eth0", kMacA, 1, fake::Bus::kPci});
  machine.AddDisk(kDiskA);
  machine.Enter(kBrandA.c_str());
  fake::WriteFile(machine.appdata() / "Varlen", "a file where the folder should be");
  BYTE id[16];
  EXPECT_TRUE(OvMacID::CSeqIDGenerator().Generate(id));
  EXPECT_EQ(Hex(id), kFirstId);
  EXPECT_EQ(fake::ReadFile(machine.appdata() / "Varlen"), "a file where the folder should be");
}

// --- processes ----------------------------------------------------------------

// The identifier is asked for by probe processes: the region lives as long
// as a process that holds it, so each check needs processes of its own.
struct Probe {
  pid_t pid = -1;
  int to_child = -1;    // write end of the child's standard input
  int from_child = -1;  // read end of the child's standard output
};

// Starts the probe program on a machine: the environment of this process
// without its machine settings, plus `env`. Arguments: see deviceid_probe.cc.
Probe StartProbe(const std::map<std::string, std::string>& env, std::vector<std::string> args = {}) {
  int in[2], out[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> strings;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("PARLANE_", 0) == 0 || entry.rfind("APPDATA=", 0) == 0) continue;
    strings.push_back(entry);
  }
  for (const auto& [key, value] : env) strings.push_back(key + "=" + value);
  std::vector<char*> envp;
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = DEVICEID_PROBE;
  std::vector<char*> argv = {program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Probe p;
  EXPECT_EQ(::posix_spawn(&p.pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  p.to_child = in[1];
  p.from_child = out[0];
  return p;
}

// Lets the probe go on to its next step.
void Signal(Probe& p) { EXPECT_EQ(::write(p.to_child, "g", 1), 1); }

// The next line the probe printed.
std::string ReadLine(Probe& p) {
  std::string line;
  char c;
  while (::read(p.from_child, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// Ends the probe's input and waits for it.
void Finish(Probe& p) {
  ::close(p.to_child);
  ::close(p.from_child);
  int status = 0;
  ::waitpid(p.pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// One identifier from a probe of its own.
std::string AskOnce(const std::map<std::string, std::string>& env) {
  Probe p = StartProbe(env);
  Signal(p);
  std::string id = ReadLine(p);
  Finish(p);
  return id;
}

TEST(SharedIdentifier, ProcessesStartedTogetherComputeItOnce) {
  // Each process sees another adapter and its own application-data folder,
  // but all share one name space: had two of them computed, they would differ
  // and two cache files would exist.
  const int kProcesses = 4;
  std::vector<std::unique_ptr<fake::Machine>> machines;
  for (int i = 0; i < kProcesses; ++i) {
    machines.push_back(std::make_unique<fake::Machine>());
    machines.back()->AddInterface({"eth0", "00:1a:2b:3c:4d:0" + std::to_string(i), 1, fake::Bus::kPci});
    machines.back()->AddDisk(kDiskA);
  }
  const std::string shared_namespace = machines[0]->shm_namespace();
  std::vector<Probe> probes;
  for (auto& m : machines) {
    auto env = m->Environment(kBrandA.c_str());
    env["PARLANE_SHM_NAMESPACE"] = shared_namespace;
    probes.push_back(StartProbe(env, {"--threads", "4"}));
  }
  for (auto& p : probes) Signal(p);
  std::set<std::string> ids;
  for (auto& p : probes) {
    for (int t = 0; t < 4; ++t) ids.insert(ReadLine(p));
  }
  for (auto& p : probes) Finish(p);
  ASSERT_EQ(ids.size(), 1u);
  const std::string id = *ids.begin();

  int computed_by = -1;
  for (int i = 0; i < kProcesses; ++i) {
    if (fs::exists(machines[i]->cache_file())) {
      EXPECT_EQ(computed_by, -1) << "more than one process computed the identifier";
      computed_by = i;
    }
  }
  ASSERT_NE(computed_by, -1);
  const std::string mac_text = "001a2b3c4d0" + std::to_string(computed_by);
  EXPECT_EQ(id, fake::Md5Hex(mac_text + kDiskTextA));
  const std::string file = fake::ReadFile(machines[computed_by]->cache_file());
  EXPECT_EQ(file, CacheText(id, fake::Md5Hex(mac_text), fake::Md5Hex(kDiskTextA), fake::Md5Hex(kBrandA)));

  // Once they have all ended the region is gone: the next process computes
  // again and, through the cache, reaches the same identifier even with a
  // new adapter. The cache is left as it was.
  fake::Machine& again = *machines[computed_by];
  fs::remove_all(again.sys() / "class/net/eth0");
  again.AddInterface({"eth1", "00:1a:2b:3c:4d:ff", 1, fake::Bus::kPci});
  auto env = again.Environment(kBrandA.c_str());
  env["PARLANE_SHM_NAMESPACE"] = shared_namespace;
  EXPECT_EQ(AskOnce(env), id);
  EXPECT_EQ(fake::ReadFile(again.cache_file()), file);
}

TEST(SharedIdentifier, RunningProcessKeepsItAndHandsItOn) {
  fake::Machine first, second;
  first.AddInterface({"eth0", kMacA, 1, fake::Bus::kPci});
  second.AddInterface({"eth0", kMacB, 1, fake::Bus::kPci});
  const std::string id = fake::Md5Hex(kMacTextA);

  Probe holder = StartProbe(first.Environment(kBrandA.c_str()), {"--again"});
  Signal(holder);
  EXPECT_EQ(ReadLine(holder), id);

  // Another process, whatever its own inputs, gets the running one's.
  auto env = second.Environment(kBrandA.c_str());
  env["PARLANE_SHM_NAMESPACE"] = first.shm_namespace();
  EXPECT_EQ(AskOnce(env), id);
  EXPECT_FALSE(fs::exists(second.cache_file()));

  // The holder itself does not compute again, even with its inputs gone.
  fs::remove(first.cache_file());
  fs::remove_all(first.sys() / "class/net/eth0");
  Signal(holder);
  EXPECT_EQ(ReadLine(holder), id);
  Finish(holder);
  EXPECT_FALSE(fs::exists(first.cache_file()));
}

TEST(SharedIdentifier, RealMachine) {
  // The machine's own inputs, whatever they are here (no disk serial, virtual
  // adapters): an identifier comes out and is stored.
  fake::Machine machine;
  const std::string id = AskOnce({{"APPDATA", machine.appdata().string()},
                                  {"PARLANE_SHM_NAMESPACE", machine.shm_namespace()}});
  EXPECT_EQ(id.size(), 32u);
  EXPECT_NE(id, std::string(32, '0'));
  const std::string file = fake::ReadFile(machine.cache_file());
  EXPECT_EQ(file.rfind("[Profile]\r\nconfig1=" + id + "\r\n", 0), 0u) << file;
  EXPECT_NE(file.find("\r\nconfig5=1\r\n"), std::string::npos);
}

}  // namespace
