/*
 * Hands a launch's command line to the running instance over a Unix socket, within a time limit.
 * The socket's path is derived from the runtime folder, the identifier and the session bus
 * address, so both sides must compute it alike. hand_over_directly() connects, checks the peer's
 * user, sends a length and a serialised GVariant, then waits for one byte. Separately,
 * HandOverDeadline runs a watcher thread that ends the process if release() does not come in time.
 */
#include "platform/linux/instance.hpp"

#include <errno.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace taluvex::platform::gio {
namespace {

// A folder only this user may enter: the socket's file needs no permission of its own.
bool private_folder(const char* path) {
  // The path is followed through symbolic links, and the mask rejects permission bits for group or
  // others: mode 0700 passes, 0750 does not.
  struct stat status {};
  return path != nullptr && g_path_is_absolute(path) != FALSE && stat(path, &status) == 0 &&
         S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & 077U) == 0;
}

// Closes the socket on whichever path leaves the hand-over. Copying is deleted because two owners
// would close the same number twice.
struct Descriptor {
  int value = -1;
  Descriptor() = default;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (value >= 0) close(value);
  }
};

// Bounds the socket's next blocking calls by what is left of the hand-over's time. False once
// it is over.
bool limit_to(int descriptor, gint64 end) {
  // A zero timeval would mean no timeout at all, so nothing left has to return before the options
  // are set. With 2,500,000 microseconds left, the limit is 2 s and 500,000 us.
  const gint64 left = end - g_get_monotonic_time();
  if (left <= 0) return false;
  const timeval limit{static_cast<time_t>(left / G_USEC_PER_SEC),
                      static_cast<suseconds_t>(left % G_USEC_PER_SEC)};
  return setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0 &&
         setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) == 0;
}

// A stream socket may take only part of the bytes, so the loop advances by what was sent.
// MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the process.
// On failure errno is left for the caller, which tells a timeout from other errors by it.
bool send_all(int descriptor, const guint8* bytes, gsize size, int flags) {
  while (size > 0) {
    const ssize_t sent = send(descriptor, bytes, size, MSG_NOSIGNAL | flags);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<gsize>(sent);
  }
  return true;
}

}  // namespace

void add_startup_ids(GVariantBuilder* platform_data) {
  const char* const names[][2] = {{"DESKTOP_STARTUP_ID", "desktop-startup-id"},
                                  {"XDG_ACTIVATION_TOKEN", "activation-token"}};
  for (const auto& name : names) {
    const char* value = g_getenv(name[0]);
    // g_variant_new_string requires valid UTF-8, so an id that is unset, empty or malformed is
    // left out.
    if (value != nullptr && *value != '\0' && g_utf8_validate(value, -1, nullptr) != FALSE)
      g_variant_builder_add(platform_data, "{sv}", name[1], g_variant_new_string(value));
  }
}

// The zeroed array supplies the closing null. Even with argc 0 there are three slots, for the
// fallback name, the "--" and the null.
GlibArguments::GlibArguments(int argc, char** argv)
    : values_(g_new0(char*, static_cast<gsize>(argc > 0 ? argc : 1) + 2)) {
  static char program_name[] = "taluvex-mac";
  static char end_of_options[] = "--";
  values_[count_++] = argc > 0 ? argv[0] : program_name;
  values_[count_++] = end_of_options;
  for (int index = 1; index < argc; ++index) values_[count_++] = argv[index];
}

GlibArguments::~GlibArguments() {
  g_free(values_);
}

HandOverDeadline::HandOverDeadline(gint64 end) : end_(end) {
  g_mutex_init(&mutex_);
  g_cond_init(&released_);
  watcher_ = g_thread_new("hand-over", &HandOverDeadline::watch, this);
}

HandOverDeadline::~HandOverDeadline() {
  release();
  g_cond_clear(&released_);
  g_mutex_clear(&mutex_);
}

gpointer HandOverDeadline::watch(gpointer self) noexcept {
  auto* deadline = static_cast<HandOverDeadline*>(self);
  g_mutex_lock(&deadline->mutex_);
  while (!deadline->done_) {
    // FALSE means the time ran out; done_ is checked again because release() may have set it just
    // before the mutex was retaken. Any other wake-up goes round the loop.
    if (g_cond_wait_until(&deadline->released_, &deadline->mutex_, deadline->end_) == FALSE &&
        !deadline->done_) {
      std::fflush(nullptr);
      std::_Exit(EXIT_SUCCESS);
    }
  }
  g_mutex_unlock(&deadline->mutex_);
  return nullptr;
}

// The flag is set under the mutex so the watcher cannot miss it between its check and its wait.
// The join follows the unlock, as the watcher must retake the mutex to finish.
void HandOverDeadline::release() noexcept {
  g_mutex_lock(&mutex_);
  done_ = true;
  g_cond_broadcast(&released_);
  g_mutex_unlock(&mutex_);
  if (watcher_ != nullptr) g_thread_join(watcher_);
  watcher_ = nullptr;
}

gchar* later_launch_socket_path(const char* identifier) {
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (identifier == nullptr || !private_folder(runtime)) return nullptr;
  // The bus GIO itself would connect to: the address in the environment, or the runtime folder's
  // own bus. Any other way of finding one costs more than the socket saves.
  gchar* address = nullptr;
  const char* given = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (given != nullptr && *given != '\0') {
    address = g_strdup(given);
  } else {
    gchar* bus = g_build_filename(runtime, "bus", nullptr);
    if (g_file_test(bus, G_FILE_TEST_EXISTS) != FALSE) address = g_strconcat("unix:path=", bus, nullptr);
    g_free(bus);
  }
  if (address == nullptr) return nullptr;
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, address, -1);
  g_free(address);
  // The hexadecimal SHA-256 digest has 64 characters; 16 are kept, which leaves more of the short
  // sun_path for the folder and identifier.
  digest[16] = '\0';
  gchar* name = g_strconcat(identifier, ".", digest, ".later-launch", nullptr);
  g_free(digest);
  gchar* path = g_build_filename(runtime, name, nullptr);
  g_free(name);
  // A length equal to the array's size is refused too, since the terminating null needs a byte.
  if (std::strlen(path) >= sizeof(sockaddr_un::sun_path)) {
    g_free(path);
    return nullptr;
  }
  return path;
}

bool hand_over_directly(const char* identifier, const GlibArguments& arguments, gint64 end) {
  gchar* path = later_launch_socket_path(identifier);
  if (path == nullptr) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminator is not copied: the structure was zeroed, and the path is known to be shorter
  // than the array.
  std::memcpy(address.sun_path, path, std::strlen(path));
  g_free(path);
  Descriptor socket_descriptor;
  socket_descriptor.value = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_descriptor.value < 0 || !limit_to(socket_descriptor.value, end)) return false;
  int connected = -1;
  do {
    connected = connect(socket_descriptor.value, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected < 0 && errno == EINTR);
  // An instance that listens but takes no connection in time is stuck: the launch is over.
  if (connected < 0) return errno == EAGAIN;
  // Only this user's own instance is given the command line.
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  if (getsockopt(socket_descriptor.value, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
      peer.uid != geteuid())
    return false;

  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE_BYTESTRING_ARRAY);
  // Byte strings carry arguments that are not valid UTF-8 unchanged.
  for (int index = 0; index < arguments.count(); ++index)
    g_variant_builder_add_value(&items, g_variant_new_bytestring(arguments.values()[index]));
  // The platform data as GIO's own hand-over makes it: the working folder, then the class's.
  GVariantBuilder platform_data;
  g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
  gchar* folder = g_get_current_dir();
  g_variant_builder_add(&platform_data, "{sv}", "cwd", g_variant_new_bytestring(folder));
  g_free(folder);
  add_startup_ids(&platform_data);
  // g_variant_new consumes both builders, and sinking the floating reference makes this function
  // the owner that must unref it.
  GVariant* message = g_variant_ref_sink(g_variant_new("(aaya{sv})", &items, &platform_data));
  const gsize size = g_variant_get_size(message);
  bool sent = false;
  bool stuck = false;
  // A message over the limit is never begun, and stuck stays false, so the caller is told to use
  // the bus. The limit also keeps the size within the four header bytes.
  if (size <= largest_command_line_message && limit_to(socket_descriptor.value, end)) {
    guint8 header[4];
    // Shifting gives the same byte order on any machine: a size of 300 is sent as 44, 1, 0, 0.
    for (unsigned index = 0; index < 4; ++index) header[index] = static_cast<guint8>(size >> (8U * index));
    sent =
        send_all(socket_descriptor.value, header, sizeof header, MSG_MORE) &&
        send_all(socket_descriptor.value, static_cast<const guint8*>(g_variant_get_data(message)), size, 0);
    // Read before the unref below, which could change errno.
    stuck = !sent && errno == EAGAIN;
  }
  g_variant_unref(message);
  if (!sent) return stuck;
  // The answer, the end of an instance that ended meanwhile, or the hand-over's time up: the
  // launch is done.
  guint8 answer = 0;
  // Only an interrupted read is repeated. A byte, end of file or a timeout leaves the loop alike,
  // and the answer's value is not examined.
  if (limit_to(socket_descriptor.value, end)) {
    while (read(socket_descriptor.value, &answer, 1) < 0 && errno == EINTR) {
    }
  }
  return true;
}

}  // namespace taluvex::platform::gio
