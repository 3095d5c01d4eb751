#include "archive/zip_archive.hpp"

#include <zip.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <system_error>

#include "base/ascii.hpp"
#include "base/utf8_path.hpp"
#include "files/files.hpp"

namespace taluvex::archive {
namespace {

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

// A file created for writing only when nothing, not even a link, has its name yet.
class NewFile {
 public:
  explicit NewFile(const std::filesystem::path& path) {
#ifdef _WIN32
    handle_ = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
#else
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
#endif
  }
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    static_cast<void>(close());
  }

  bool is_open() const {
#ifdef _WIN32
    return handle_ != INVALID_HANDLE_VALUE;
#else
    return fd_ >= 0;
#endif
  }

  bool write_all(const char* data, std::size_t length) {
    while (length > 0) {
#ifdef _WIN32
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length, 1U << 30));
      DWORD written = 0;
      if (::WriteFile(handle_, data, chunk, &written, nullptr) == 0) return false;
#else
      const ssize_t written = ::write(fd_, data, length);
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
#endif
      data += written;
      length -= static_cast<std::size_t>(written);
    }
    return true;
  }

  // Closing can report a late write failure.
  bool close() {
#ifdef _WIN32
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(handle) != 0;
#else
    if (fd_ < 0) return true;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
#endif
  }

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

// The archive read through a descriptor at offsets of its own: the file's position is never
// used, and nothing reopens it by name. A C callback: nothing in it throws.
struct DescriptorSource {
  int fd;
  zip_uint64_t size;
  zip_uint64_t offset;
  zip_error_t error;
};

zip_int64_t read_descriptor(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<DescriptorSource*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source->offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const zip_uint64_t wanted = std::min(length, source->size - std::min(source->offset, source->size));
      const std::int64_t read =
          files::read_at(source->fd, data, static_cast<std::size_t>(wanted), source->offset);
      if (read < 0) {
        zip_error_set(&source->error, ZIP_ER_READ, errno);
        return -1;
      }
      source->offset += static_cast<zip_uint64_t>(read);
      return read;
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      zip_stat_t* stat = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
      if (stat == nullptr) return -1;
      zip_stat_init(stat);
      stat->size = source->size;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t offset =
          zip_source_seek_compute_offset(source->offset, source->size, data, length, &source->error);
      if (offset < 0) return -1;
      source->offset = static_cast<zip_uint64_t>(offset);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(source->offset);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                            ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Only plain files and directories: links, devices and pipes are refused.
bool is_plain_entry(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  if (system != ZIP_OPSYS_UNIX) return true;
  // The Unix file type bits, whatever the system reading the archive.
  constexpr unsigned type_mask = 0170000, regular = 0100000, directory = 0040000;
  const unsigned type = (attributes >> 16) & type_mask;
  return type == 0 || type == regular || type == directory;
}

Result<void> extract_entries(zip_t* archive, const std::filesystem::path& directory, const Limits& limits) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return Error{"the archive cannot be read"};
  if (static_cast<std::uint64_t>(count) > limits.max_entries)
    return Error{"the archive has too many entries"};

  std::uint64_t total = 0;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    const char* raw_name = zip_get_name(archive, index, 0);
    if (raw_name == nullptr) return Error{"an entry has no name"};
    std::string_view name(raw_name);
    const bool is_directory = name.ends_with('/');
    if (is_directory) name.remove_suffix(1);
    if (!is_safe_entry_name(name))
      return Error{"an entry's name leads outside the directory: " + std::string(raw_name)};
    if (!is_plain_entry(archive, index))
      return Error{"an entry is a link or a special file: " + std::string(raw_name)};

    // Names are UTF-8: libzip converts those of the old code page.
    const std::filesystem::path target = directory / path_from_utf8(name);
    std::error_code error;
    if (is_directory) {
      std::filesystem::create_directories(target, error);
      if (error) return Error{"a directory cannot be created"};
      continue;
    }

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
      return Error{"an entry cannot be read"};
    }
    if (stat.size > limits.max_entry_bytes || stat.size > limits.max_total_bytes - total) {
      return Error{"an entry is larger than allowed"};
    }

    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return Error{"a directory cannot be created"};
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
    if (!entry) return Error{"an entry cannot be opened"};
    NewFile file(target);
    if (!file.is_open()) return Error{"a file cannot be created"};

    // The declared size is not trusted: the bytes are counted as they come.
    std::uint64_t written = 0;
    std::array<char, std::size_t{64} * 1024> buffer{};
    while (true) {
      const zip_int64_t read = zip_fread(entry.get(), buffer.data(), buffer.size());
      if (read < 0) return Error{"an entry is damaged"};
      if (read == 0) break;
      written += static_cast<std::uint64_t>(read);
      if (written > stat.size) return Error{"an entry is larger than it claims"};
      if (!file.write_all(buffer.data(), static_cast<std::size_t>(read)))
        return Error{"a file cannot be written"};
    }
    if (written != stat.size) return Error{"an entry is shorter than it claims"};
    if (!file.close()) return Error{"a file cannot be written"};
    total += written;
  }
  return {};
}

// Windows drops a final dot or space (so "setup.exe." would be written as "setup.exe") and
// opens a device for the names CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9, whatever
// follows them after a dot.
bool is_windows_file_name(std::string_view part) {
  if (part.back() == '.' || part.back() == ' ') return false;
  std::string stem(part.substr(0, part.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = ascii::to_lower(c);
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "conin$" ||
      stem == "conout$")
    return false;
  const bool port = stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) &&
                    stem[3] >= '1' && stem[3] <= '9';
  return !port;
}

}  // namespace

bool is_safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  if (std::any_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 ||
               std::string_view("\\:<>\"|?*").find(c) != std::string_view::npos;
      })) {
    return false;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == ".." || !is_windows_file_name(part)) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

Result<void> extract_zip(int archive, const std::filesystem::path& directory, const Limits& limits) {
  auto failure = [&](std::string reason) -> Result<void> {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return Error{std::move(reason)};
  };

  const std::int64_t size = files::size_of(archive);
  if (size < 0) return failure("the archive cannot be read");
  DescriptorSource state{archive, static_cast<zip_uint64_t>(size), 0, {}};
  zip_error_init(&state.error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(read_descriptor, &state, &error);
  if (source == nullptr) {
    zip_error_fini(&error);
    zip_error_fini(&state.error);
    return failure("the archive cannot be read");
  }
  std::unique_ptr<zip_t, ArchiveCloser> opened(
      zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  zip_error_fini(&error);
  if (!opened) {
    zip_source_free(source);
    zip_error_fini(&state.error);
    return failure("the archive is not a valid ZIP archive");
  }
  auto extracted = extract_entries(opened.get(), directory, limits);
  opened.reset();
  zip_error_fini(&state.error);
  if (!extracted) return failure(std::move(extracted).error().reason);
  return {};
}

}  // namespace taluvex::archive
