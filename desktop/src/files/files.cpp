/*
 * Wraps raw descriptors and system calls for Windows and POSIX behind one set of functions. A
 * Descriptor is the single owner of its number: moving hands the number over and leaves -1 behind,
 * and the destructor closes whatever is left. The reading and writing functions take a plain
 * number and never close it, so the Descriptor must outlive the call. Failures come back as
 * values: a Descriptor that is not open, an absent path, false or -1.
 */
#include "files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#ifdef _WIN32
#include <random>
#endif
#include <system_error>

namespace taluvex::files {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  // Moving onto itself without this test would close the file and leave -1.
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Descriptor::~Descriptor() {
  close();
}

void Descriptor::close() {
  if (fd_ < 0) return;
#ifdef _WIN32
  ::_close(fd_);
#else
  ::close(fd_);
#endif
  // The system may give the same number to the next file opened, so a second close must find -1
  // here.
  fd_ = -1;
}

Descriptor create_exclusively(const std::filesystem::path& path) {
#ifdef _WIN32
  // _O_EXCL fails on any existing name, a link included; the descriptor is not inherited.
  return Descriptor(
      ::_wopen(path.c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE));
#else
  return Descriptor(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
#endif
}

#ifdef _WIN32
std::optional<std::filesystem::path> create_fresh_folder(const std::filesystem::path& base,
                                                         const std::string& prefix) {
  static constexpr std::string_view alphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device chance;
  std::uniform_int_distribution<std::size_t> draw(0, alphabet.size() - 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix;
    for (int i = 0; i < 6; ++i) name += alphabet[draw(chance)];
    std::error_code error;
    // Creating reports false when the name was taken: someone else's folder is never used.
    if (std::filesystem::create_directory(base / name, error)) return base / name;
    // Only a taken name is worth another draw; a real error, such as a missing base, ends the
    // attempts at once.
    if (error) return std::nullopt;
  }
  return std::nullopt;
}
#else
std::optional<std::filesystem::path> create_fresh_folder(const std::filesystem::path& base,
                                                         const std::string& prefix) {
  // mkdtemp creates the directory itself (0700), so nobody can have prepared it.
  std::string pattern = (base / (prefix + "XXXXXX")).string();
  // mkdtemp writes the chosen letters over the six X in place, so the string must be mutable and
  // afterwards holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
  return std::filesystem::path(pattern);
}
#endif

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // At most 1 GiB per call, as _write takes an unsigned count and returns an int: 2.5 GiB needs
    // at least three rounds.
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
#ifdef _WIN32
    const int written = ::_write(fd, bytes.data(), static_cast<unsigned>(chunk));
#else
    const ssize_t written = ::write(fd, bytes.data(), chunk);
    if (written < 0 && errno == EINTR) continue;
#endif
    // A write of zero bytes counts as failure, or the loop could turn for ever without progress.
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::int64_t read_at(int fd, void* buffer, std::size_t size, std::uint64_t position) {
#ifdef _WIN32
  // This moves the descriptor's own position, which pread on POSIX leaves alone.
  if (::_lseeki64(fd, static_cast<__int64>(position), SEEK_SET) < 0) return -1;
  return ::_read(fd, buffer, static_cast<unsigned>(std::min<std::size_t>(size, std::size_t{1} << 30)));
#else
  while (true) {
    const ssize_t read = ::pread(fd, buffer, size, static_cast<off_t>(position));
    if (read < 0 && errno == EINTR) continue;
    return read;
  }
#endif
}

std::int64_t size_of(int fd) {
#ifdef _WIN32
  struct _stat64 status {};
  if (::_fstat64(fd, &status) != 0) return -1;
#else
  struct stat status {};
  if (::fstat(fd, &status) != 0) return -1;
#endif
  return status.st_size;
}

}  // namespace taluvex::files
