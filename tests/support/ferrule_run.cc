/*
 * Starts a child program with posix_spawn and polls it against a deadline, reporting whether it
 * started, timed out, or exited with a code or a signal, plus its output. RunProgram merges the
 * parent's environment with removals and overrides, reads stdin from /dev/null, and sends stdout
 * and stderr to one file. It also puts the child in its own process group so a timeout can kill
 * the whole group. RunFerrule fills these options for the ferrule binary and records gtest
 * failures unless the run exits cleanly. ReadLines and WaitForFile help read what the program
 * writes.
 */
#include "parlane_test/ferrule_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "parlane_test/temp_dir.h"

extern char** environ;

namespace parlane_test {

ProgramRun RunProgram(const ProgramOptions& options) {
  ProgramRun run;
  // With an empty argv, nothing is spawned and started stays false.
  if (options.argv.empty()) return run;

  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Entries with no '=' are skipped. A name that appears twice keeps its last value.
    if (eq) env[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
  }
  // Removals run before overrides, so a name listed in both ends up set.
  for (const auto& name : options.env_unset) env.erase(name);
  for (const auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  // The arguments are copied because posix_spawn takes non-const char*. The pointers stay valid
  // while args and env_texts live.
  std::vector<std::string> args = options.argv;
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string output = options.output_file.empty() ? "/dev/null" : options.output_file;
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Stderr is duplicated from the already opened stdout, so both streams share the same file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // A process group of 0 makes the child lead a new group whose id is its pid. That lets
  // kill(-pid) below reach any processes it starts.
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = 0;
  // posix_spawn does no PATH lookup, so argv[0] must be a path to the program.
  int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return run;
  run.started = true;

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  int status = 0;
  for (;;) {
    // Polling with WNOHANG every 10 ms lets the loop check the deadline instead of blocking.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      run.timed_out = true;
      kill(-pid, SIGKILL);
      // After SIGKILL, the blocking wait reaps the child and fills status, so term_signal is set.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.term_signal = WTERMSIG(status);
  if (!options.output_file.empty()) run.output = ReadFile(options.output_file);
  return run;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    // A trailing carriage return is dropped so files with CRLF line ends read the same as LF
    // files.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    struct stat st {};
    // The file must exist and be non-empty, so a file that is created but not yet written does not
    // count.
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

ProgramRun RunFerrule(const FerruleOptions& options) {
  ProgramOptions program;
  program.argv.push_back(options.program.empty() ? std::string(PARLANE_BIN_DIR) + "/ferrule" : options.program);
  program.argv.insert(program.argv.end(), options.args.begin(), options.args.end());
  program.env = {
      {"APPDATA", options.appdata},
      {"PARLANE_NET_CONNECT_TO",
       options.update_host + ":443:127.0.0.1:" + std::to_string(options.update_port)},
      {"PARLANE_NET_CAFILE", options.ca_file},
      {"KV_SCRIPT", options.kv_script},
      {"TALLY_COLLECTOR", options.collector},
  };
  // PARLANE_LOG_LEVEL is never inherited from the parent, though options.env can still set it
  // below. KV_TRACE is passed on only when one is given.
  program.env_unset = {"PARLANE_LOG_LEVEL"};
  if (options.kv_trace.empty()) {
    program.env_unset.push_back("KV_TRACE");
  } else {
    program.env["KV_TRACE"] = options.kv_trace;
  }
  // Entries from the caller override the defaults above.
  for (const auto& [name, value] : options.env) program.env[name] = value;
  program.output_file = options.output_file;
  program.timeout = options.timeout;

  ProgramRun run = RunProgram(program);
  // These are non-fatal expectations, so the run and its output are still returned to the caller
  // when one fails.
  EXPECT_TRUE(run.started) << program.argv[0];
  EXPECT_FALSE(run.timed_out) << run.output;
  EXPECT_EQ(run.term_signal, 0) << run.output;
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return run;
}

}  // namespace parlane_test
