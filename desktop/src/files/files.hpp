// Files a program keeps to itself: a descriptor with an owner, a file created only where no name
// was, a folder nobody prepared, and whole reads and writes at a position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace taluvex::files {

// An open file descriptor, closed with its owner.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closed now, before its owner ends (Windows renames no file that is still open).
  void close();

 private:
  int fd_;
};

// A new file at `path`, created exclusively without following a link, readable and writable by
// its owner only, not inherited by child processes; open for reading and writing. Not open when
// anything, a link included, already had the name.
Descriptor create_exclusively(const std::filesystem::path& path);

// A directory under `base` that did not exist before this call (0700 on POSIX), named `prefix`
// and six random letters or digits; absent when none could be made.
std::optional<std::filesystem::path> create_fresh_folder(const std::filesystem::path& base,
                                                         const std::string& prefix);

// Writes all of `bytes` at the file's position.
bool write_all(int fd, std::string_view bytes);

// Up to `size` bytes from `position` on: how many were read (0 at the end), -1 on failure.
std::int64_t read_at(int fd, void* buffer, std::size_t size, std::uint64_t position);

// The file's size, -1 when it cannot be known.
std::int64_t size_of(int fd);

}  // namespace taluvex::files
