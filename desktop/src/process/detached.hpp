// Starting programs without a shell, and a helper process that outlives this one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace taluvex::process {

// Starts a helper detached from this process (its own session, not a child of ours) that
// waits until this process has ended (at most `wait_seconds`), runs `first` and, only when
// it exits with status 0, replaces itself with `then` (skipped when empty). Both are argument
// vectors whose first element is an absolute program path; no shell is involved. Standard
// input is /dev/null; descriptors other than the standard streams are closed. False when the
// helper could not be started.
bool start_detached_sequence(const std::vector<std::string>& first, const std::vector<std::string>& then,
                             int wait_seconds = 30);

// This process's executable and its arguments after the program name.
std::optional<std::filesystem::path> own_executable();
std::vector<std::string> own_arguments();

bool running_as_root();

// The first executable file with this name in the system's program folders (not PATH).
std::optional<std::filesystem::path> find_system_program(const std::string& name);

}  // namespace taluvex::process
