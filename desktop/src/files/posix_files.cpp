/*
 * Uses descriptors rather than names to decide what may be touched. A run keeps a lock on its
 * working folder through LockedFolder, and remove_abandoned_folders deletes only folders whose
 * lock it can take itself. The other two functions judge a path step by step, from the root down
 * to open a file, and from the file up to check who can change it.
 */
#include "files/posix_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

namespace taluvex::files {

namespace fs = std::filesystem;

// Opening takes no lock: locked() does that, and the folder counts as held only once it has
// returned true.
LockedFolder::LockedFolder(fs::path path)
    : path_(std::move(path)), lock_(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}

LockedFolder::~LockedFolder() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

bool LockedFolder::locked() const {
  // Without waiting, false means that another open of the folder holds the lock or that the folder
  // did not open. Asking again on the same descriptor succeeds.
  return lock_ && ::flock(lock_.get(), LOCK_EX | LOCK_NB) == 0;
}

void remove_abandoned_folders(const fs::path& parent, std::string_view prefix) {
  std::error_code error;
  for (fs::directory_iterator entry(parent, error), end; !error && entry != end; entry.increment(error)) {
    if (!entry->path().filename().string().starts_with(prefix)) continue;
    const Descriptor folder(::open(entry->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!folder || ::fstat(folder.get(), &status) != 0 || status.st_uid != ::geteuid()) continue;
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) continue;
    std::error_code ignored;
    fs::remove_all(entry->path(), ignored);
  }
}

Descriptor open_regular_file_without_links(std::string_view path, uid_t owner) {
  if (!path.starts_with('/')) return Descriptor();
  std::vector<std::string> parts;
  for (std::size_t start = 0; start < path.size();) {
    // Without a further slash the part runs to the end. "/a//b" gives "a" and "b", the empty parts
    // being dropped.
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return Descriptor();
    if (!part.empty()) parts.emplace_back(part);
    start = end + 1;
  }
  if (parts.empty()) return Descriptor();
  Descriptor place(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat status {};
  for (std::size_t i = 0; place && i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // openat uses the parent before the assignment closes it. With O_PATH a final link is opened
    // as the link itself, which the regular file test then refuses.
    place = Descriptor(
        ::openat(place.get(), parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY)));
    if (!place || ::fstat(place.get(), &status) != 0) return Descriptor();
    if (!last && !S_ISDIR(status.st_mode)) return Descriptor();
  }
  if (!place || !S_ISREG(status.st_mode) || status.st_uid != owner) return Descriptor();
  // Opening through the descriptor's /proc entry reaches the file already examined, whatever its
  // name now points to.
  const std::string through_descriptor = "/proc/self/fd/" + std::to_string(place.get());
  Descriptor file(::open(through_descriptor.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  struct stat opened {};
  if (!file || ::fstat(file.get(), &opened) != 0 || opened.st_dev != status.st_dev ||
      opened.st_ino != status.st_ino)
    return Descriptor();
  return file;
}

bool changeable_by_root_only(const fs::path& path) {
  // For "/usr/bin/x" this checks the file, "/usr/bin", "/usr" and "/". A relative path ends in an
  // empty step, where stat fails.
  for (fs::path step = path;; step = step.parent_path()) {
    struct stat status {};
    if (::stat(step.c_str(), &status) != 0 || status.st_uid != 0 ||
        (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
      return false;
    if (step == step.root_path()) return true;
  }
}

}  // namespace taluvex::files
