// Running a program, the built ferrule above all, as a separate process with
// a controlled environment, as the end-to-end tests do, and reading what it
// wrote.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace parlane_test {

struct ProgramRun {
  bool started = false;
  bool timed_out = false;
  int exit_code = -1;    // valid when the program exited normally
  int term_signal = 0;   // the signal that ended it, 0 if none
  std::string output;    // standard output and standard error together
};

struct ProgramOptions {
  std::vector<std::string> argv;                    // argv[0] is the program path
  std::map<std::string, std::string> env;           // set (or replace) these
  std::vector<std::string> env_unset;               // and remove these
  std::chrono::milliseconds timeout{60000};
  std::string output_file;                          // where stdout+stderr go
};

// Starts the program in its own process group with standard input from
// /dev/null, waits for it (killing the whole group when the time-out passes)
// and collects its output.
ProgramRun RunProgram(const ProgramOptions& options);

// The file's lines, without their line ends ("\n" or "\r\n").
std::vector<std::string> ReadLines(const std::string& path);

// Polls until the file exists and is not empty, or the time runs out.
bool WaitForFile(const std::string& path, std::chrono::milliseconds timeout);

// One run of ferrule against the local update service.
struct FerruleOptions {
  std::string program;                       // empty: the built ferrule
  std::vector<std::string> args;             // after the program path: the version
  std::string appdata;                       // APPDATA
  std::string update_host;                   // routed to 127.0.0.1:update_port
  std::uint16_t update_port = 0;
  std::string ca_file;                       // PARLANE_NET_CAFILE
  std::string kv_script;                     // KV_SCRIPT (always set: no terminal windows)
  std::string kv_trace;                      // KV_TRACE; empty: no trace
  std::string collector;                     // TALLY_COLLECTOR, HOST:PORT
  std::map<std::string, std::string> env;    // further variables, or in place of the above
  std::string output_file;                   // standard output and error
  std::chrono::milliseconds timeout{60000};
};

// Runs ferrule to its end (PARLANE_LOG_LEVEL removed: the default level) and
// expects it to have ended by itself with exit code 0.
ProgramRun RunFerrule(const FerruleOptions& options);

}  // namespace parlane_test
