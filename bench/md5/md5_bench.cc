// FileMd5Hex on a 256 MiB file, next to the md5sum command on the same file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "addin_helper_common.h"
#include "parlane_test/temp_dir.h"

// Lets posix_spawnp hand md5sum this process's environment.
extern char** environ;

namespace {

// 268,435,456 bytes, written as 256 blocks of 1 MiB.
constexpr std::size_t kFileSize = 256u * 1024 * 1024;
// main sets this before any benchmark runs, and both benchmarks read the same file.
std::string g_path;

bool MakeFile(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::mt19937_64 rng(2024);
  for (std::size_t written = 0; written < kFileSize; written += block.size() * sizeof(std::uint64_t)) {
    for (auto& v : block) v = rng();
    // fwrite returns the number of elements written, so a short count means a failed write and the
    // file is closed before returning.
    if (std::fwrite(block.data(), sizeof(std::uint64_t), block.size(), f) != block.size()) {
      std::fclose(f);
      return false;
    }
  }
  // Buffered data is flushed at close, so a failing fclose also means the file is incomplete.
  return std::fclose(f) == 0;
}

void BM_FileMd5Hex(benchmark::State& state) {
  // Converted once, outside the timed loop.
  const std::wstring path = Utf8ToWide(g_path);
  for (auto _ : state) {
    std::wstring md5;
    if (!FileMd5Hex(path.c_str(), md5)) state.SkipWithError("FileMd5Hex failed");
    benchmark::DoNotOptimize(md5);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kFileSize));
}
// Each benchmark keeps iterating until at least 3 seconds have passed.
BENCHMARK(BM_FileMd5Hex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The md5sum command on the same file, output discarded.
void BM_Md5sumCommand(benchmark::State& state) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The printed hash goes to /dev/null so it does not mix with the benchmark's own output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::string program = "md5sum";
  // argv points into program and g_path, which must stay unchanged while the loop spawns.
  std::vector<char*> argv = {&program[0], &g_path[0], nullptr};
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, "md5sum", &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start md5sum");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("md5sum failed");
  }
  posix_spawn_file_actions_destroy(&actions);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kFileSize));
}
BENCHMARK(BM_Md5sumCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The file lives as long as temp, which covers every benchmark run below.
  parlane_test::TempDir temp;  // removed, with the file, when main returns
  g_path = temp.File("package-256MiB.bin");
  if (!MakeFile(g_path)) {
    std::fprintf(stderr, "cannot create %s\n", g_path.c_str());
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
