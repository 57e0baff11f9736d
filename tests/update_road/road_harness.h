// Helpers for the end-to-end tests: a way to run the built program as a
// separate process with a controlled environment, and to read what it wrote.
// Temporary folders and whole-file reads and writes are parlane_test's.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace road {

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

}  // namespace road
