#include "process/detached.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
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

long milliseconds_now() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// True once the other end of `pipe` has closed: every copy of it is gone with its process.
bool wait_for_end(int pipe, int wait_seconds) {
  const long deadline = milliseconds_now() + static_cast<long>(wait_seconds) * 1000;
  while (true) {
    const long left = deadline - milliseconds_now();
    if (left < 0) return false;
    struct pollfd watch = {pipe, POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(left > 200 ? 200 : left));
    if (ready < 0 && errno != EINTR) return false;
    if (ready > 0) {
      char byte;
      const ssize_t read = ::read(pipe, &byte, 1);
      if (read == 0) return true;
      if (read < 0 && errno != EINTR && errno != EAGAIN) return false;
    }
  }
}

// Writes `status` (-1 to 255) at `place`, which has room for 4 characters and the end.
void write_status(char* place, int status) {
  if (status < 0) {
    place[0] = '-';
    place[1] = '1';
    place[2] = '\0';
    return;
  }
  char digits[3];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + status % 10);
    status /= 10;
  } while (status > 0 && count < 3);
  for (int index = 0; index < count; ++index) place[index] = digits[count - 1 - index];
  place[count] = '\0';
}

// Runs in the forked helper: only async-signal-safe calls from here on. `status_place`, when
// not null, is where the last argument of `then` receives `first`'s status.
[[noreturn]] void run_helper(int parent_alive, char* const* first, char* const* remove, char* const* then,
                             char* status_place, int wait_seconds) {
  // Nothing of the application stays open in the helper but the pipe that tells its end, moved
  // to 3: a descriptor kept here would keep a socket, a lock or a reader waiting on us.
  constexpr int alive = 3;
  if (parent_alive != alive) {
    if (::dup2(parent_alive, alive) < 0) ::_exit(126);
  }
  ::close_range(alive + 1, ~0U, 0);
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) ::_exit(126);
  for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(null, standard);
  if (null > alive) ::close(null);

  // An application that does not end is left alone: installing under it, or starting a second
  // one, would be worse than doing nothing.
  if (!wait_for_end(alive, wait_seconds)) ::_exit(0);
  ::close(alive);

  const pid_t child = ::fork();
  if (child == 0) {
    ::execv(first[0], first);
    ::_exit(127);
  }
  int outcome = -1;
  if (child > 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) outcome = WEXITSTATUS(status);
  }
  if (status_place != nullptr) write_status(status_place, outcome);
  for (char* const* path = remove; *path != nullptr; ++path) {
    if (::unlink(*path) != 0) ::rmdir(*path);
  }
  // Back to a running application whatever became of the installation.
  if (then[0] != nullptr) ::execv(then[0], then);
  ::_exit(then[0] == nullptr ? 0 : 127);
}

bool absolute_program(const std::vector<std::string>& arguments) {
  return !arguments.empty() && arguments.front().starts_with('/');
}

}  // namespace

bool start_detached_sequence(const Sequence& sequence, int wait_seconds) {
  if (!absolute_program(sequence.first)) return false;
  if (!sequence.then.empty() && !absolute_program(sequence.then)) return false;
  // Everything the helper needs is prepared before forking: a forked copy of a threaded
  // process may not allocate.
  const std::vector<char*> first_pointers = argument_pointers(sequence.first);
  const std::vector<char*> remove_pointers = argument_pointers(sequence.remove);
  std::vector<char*> then_pointers = argument_pointers(sequence.then);
  // The status argument's room: its text, then at most four characters and the end.
  std::vector<char> status_argument(sequence.status_argument.begin(), sequence.status_argument.end());
  char* status_place = nullptr;
  if (!sequence.then.empty() && !status_argument.empty()) {
    status_argument.resize(status_argument.size() + 5, '\0');
    status_place = status_argument.data() + sequence.status_argument.size();
    then_pointers.insert(then_pointers.end() - 1, status_argument.data());
  }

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
    if (helper == 0) {
      run_helper(alive[0], first_pointers.data(), remove_pointers.data(), then_pointers.data(), status_place,
                 wait_seconds);
    }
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

Result<Outcome> run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                    std::size_t max_output) {
  if (!absolute_program(arguments)) return Error{"the program is not given by an absolute path"};
  const std::vector<char*> argument_list = argument_pointers(arguments);
  const std::vector<char*> environment_list = argument_pointers(environment);
  int output[2];
  if (::pipe2(output, O_CLOEXEC) != 0) return Error{"no pipe for the program's output"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (max_output == 0) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned =
      ::posix_spawn(&pid, argument_list[0], &actions, nullptr, argument_list.data(), environment_list.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(output[1]);
  if (spawned != 0) {
    ::close(output[0]);
    return Error{"the program cannot be started"};
  }
  Outcome outcome;
  bool too_long = false;
  char buffer[4096];
  while (true) {
    const ssize_t read = ::read(output[0], buffer, sizeof buffer);
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;
    if (static_cast<std::size_t>(read) > max_output - outcome.output.size()) {
      too_long = true;
      ::kill(pid, SIGKILL);
      break;
    }
    outcome.output.append(buffer, static_cast<std::size_t>(read));
  }
  ::close(output[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error{"the program was lost"};
  }
  if (too_long) return Error{"the program wrote more than expected"};
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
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
