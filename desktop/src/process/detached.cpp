#include "process/detached.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <iterator>

namespace taluvex::process {
namespace {

std::vector<char*> argument_pointers(const std::vector<std::string>& arguments) {
  std::vector<char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Runs in the forked helper: only async-signal-safe calls from here on.
[[noreturn]] void run_helper(int parent_alive, char* const* first, char* const* then, int wait_seconds) {
  const int null = ::open("/dev/null", O_RDONLY);
  if (null >= 0 && null != STDIN_FILENO) {
    ::dup2(null, STDIN_FILENO);
    ::close(null);
  }
  // Wait for the application to end: the pipe's other end closes with it.
  struct pollfd watch = {parent_alive, POLLIN, 0};
  int left = wait_seconds * 1000;
  while (left > 0) {
    const int ready = ::poll(&watch, 1, 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      char byte;
      if (::read(parent_alive, &byte, 1) <= 0) break;
    }
    left -= 200;
  }
  ::close_range(3, ~0U, 0);

  const pid_t child = ::fork();
  if (child < 0) ::_exit(126);
  if (child == 0) {
    ::execv(first[0], first);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(126);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ::_exit(1);
  if (then[0] != nullptr) ::execv(then[0], then);
  ::_exit(then[0] == nullptr ? 0 : 127);
}

}  // namespace

bool start_detached_sequence(const std::vector<std::string>& first, const std::vector<std::string>& then,
                             int wait_seconds) {
  if (first.empty() || !first.front().starts_with('/')) return false;
  if (!then.empty() && !then.front().starts_with('/')) return false;
  // Everything the helper needs is prepared before forking: a forked copy of a threaded
  // process may not allocate.
  const std::vector<char*> first_pointers = argument_pointers(first);
  const std::vector<char*> then_pointers = argument_pointers(then);

  int alive[2];
  if (::pipe2(alive, O_CLOEXEC) != 0) return false;

  const pid_t intermediate = ::fork();
  if (intermediate < 0) {
    ::close(alive[0]);
    ::close(alive[1]);
    return false;
  }
  if (intermediate == 0) {
    ::close(alive[1]);
    ::setsid();
    // A second fork leaves the helper to the system rather than to us.
    const pid_t helper = ::fork();
    if (helper == 0) run_helper(alive[0], first_pointers.data(), then_pointers.data(), wait_seconds);
    ::_exit(helper < 0 ? 1 : 0);
  }
  ::close(alive[0]);
  int status = 0;
  while (::waitpid(intermediate, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  // The write end stays open, unread, until this process ends.
  static_cast<void>(alive[1]);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::filesystem::path> own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

std::vector<std::string> own_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  std::vector<std::string> arguments;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\0', start);
    arguments.push_back(content.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (!arguments.empty()) arguments.erase(arguments.begin());
  return arguments;
}

bool running_as_root() {
  return ::geteuid() == 0;
}

std::optional<std::filesystem::path> find_system_program(const std::string& name) {
  for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace taluvex::process
