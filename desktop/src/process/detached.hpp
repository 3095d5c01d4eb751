// Starting programs without a shell, and a helper process that outlives this one (POSIX); this
// process's own executable and arguments (every system).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace taluvex::process {

#ifndef _WIN32
// What the detached helper does once this process has ended. Argument vectors start with an
// absolute program path; no shell is involved.
struct Sequence {
  // Run and waited for; its exit status does not matter.
  std::vector<std::string> first;
  // Removed once `first` has ended, in this order (files, then the folder holding them).
  std::vector<std::string> remove;
  // Then replaces the helper, whatever became of `first` (skipped when empty).
  std::vector<std::string> then;
  // When not empty, `then` gets one more argument: this text followed by `first`'s exit status
  // (0 to 255), or by -1 when it did not exit.
  std::string status_argument;
};

// Starts a helper detached from this process (its own session, not a child of ours). Before
// it waits, it closes every descriptor it inherited and points the standard streams at
// /dev/null. It waits until this process has ended; when that takes more than `wait_seconds`
// it gives up and runs nothing, the application being still there. False when the helper
// could not be started.
bool start_detached_sequence(const Sequence& sequence, int wait_seconds = 30);

struct Outcome {
  int status = -1;  // the exit status, or -1 when the program did not exit normally
  std::string output;
};

// Runs a program (absolute path) with exactly `environment`, standard input from /dev/null,
// standard error discarded, and waits for it. Its standard output is kept up to `max_output`
// bytes, more failing the call; with zero, it is discarded.
Result<Outcome> run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                    std::size_t max_output = 0);
#endif

// This process's executable and its arguments after the program name.
std::optional<std::filesystem::path> own_executable();
std::vector<std::string> own_arguments();

#ifndef _WIN32
bool running_as_root();

// The first executable file with this name in the system's program folders (not PATH).
std::optional<std::filesystem::path> find_system_program(const std::string& name);
#endif

}  // namespace taluvex::process
