// What a program running as root needs to handle files others can reach (POSIX): a folder it
// holds while it works in it, a user's file opened through no link, a path only root can change.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "files/files.hpp"

namespace taluvex::files {

// A folder made by create_fresh_folder, removed with everything in it when its owner ends. Its
// owner holds a lock on it while it lives, which tells a later run that it is not left over.
class LockedFolder {
 public:
  explicit LockedFolder(std::filesystem::path path);
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;
  ~LockedFolder();
  const std::filesystem::path& path() const { return path_; }
  bool locked() const;

 private:
  std::filesystem::path path_;
  Descriptor lock_;
};

// Removes the folders under `parent` named `prefix`..., owned by this process's user, that no
// LockedFolder holds: those of runs that ended before their clean-up.
void remove_abandoned_folders(const std::filesystem::path& parent, std::string_view prefix);

// `path` (absolute, no "." or ".." part) walked from the root through no link, then the file
// itself reopened for reading only once it is known to be a regular file of `owner`: nothing
// else is ever opened (O_PATH reads no device, waits on no pipe). Not open on any refusal.
Descriptor open_regular_file_without_links(std::string_view path, uid_t owner);

// The file and every folder above it are root's and writable by nobody else.
bool changeable_by_root_only(const std::filesystem::path& path);

}  // namespace taluvex::files
