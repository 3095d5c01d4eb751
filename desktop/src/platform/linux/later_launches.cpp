/*
 * Takes command lines from a Unix socket and emits them as the application's "command-line"
 * signal. The listener's constructor binds the socket and connects on_incoming, which checks the
 * peer and starts an asynchronous read; on_header then decodes the length, on_body receives the
 * message, and act_on emits it and answers. The Connection travels between these callbacks as a
 * raw pointer, and a callback that does not pass it on frees it. One cancellable, shared by the
 * listener and its connections, ends pending reads when the listener goes.
 */
#include "platform/linux/later_launches.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string_view>

#include "platform/linux/instance.hpp"

namespace taluvex::platform::gio {
namespace {

// A sender that keeps the connection open without finishing its message is dropped after this.
constexpr guint quiet_seconds = 10;

// One later launch's connection, from its first byte to the answer. It holds what it needs
// itself, so a read that ends after the listener went only frees it.
struct Connection {
  GSocketConnection* stream;
  GApplication* application;
  GCancellable* cancellable;
  // The body's length, least significant byte first.
  guint8 header[4] = {};
  // Owned here until act_on gives it to a GBytes.
  guint8* body = nullptr;
  gsize size = 0;

  Connection(GSocketConnection* connection, GApplication* owner, GCancellable* stop)
      : stream(static_cast<GSocketConnection*>(g_object_ref(connection))),
        application(static_cast<GApplication*>(g_object_ref(owner))),
        cancellable(static_cast<GCancellable*>(g_object_ref(stop))) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Closing the stream is also the refusal: a sender whose message was dropped sees the connection
  // end without an answer byte.
  ~Connection() {
    g_free(body);
    g_io_stream_close(G_IO_STREAM(stream), nullptr, nullptr);
    g_object_unref(stream);
    g_object_unref(application);
    g_object_unref(cancellable);
  }

  [[nodiscard]] GInputStream* input() const { return g_io_stream_get_input_stream(G_IO_STREAM(stream)); }
};

// The "incoming" handler's data. It has its own references, released when the handler is
// disconnected.
struct Listening {
  GApplication* application;
  GCancellable* cancellable;
};

// Whether a read ended with all it asked for.
bool read_whole(GObject* source, GAsyncResult* result, gsize wanted) {
  gsize read = 0;
  const gboolean done = g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &read, nullptr);
  // A sender that closes early still gives TRUE, with fewer bytes, so the count decides: 2 of the
  // 4 header bytes is a failure.
  return done != FALSE && read == wanted;
}

void act_on(Connection& connection) {
  GBytes* bytes = g_bytes_new_take(connection.body, connection.size);
  // The GBytes frees the buffer now; left set, the pointer would be freed again by the destructor.
  connection.body = nullptr;
  GVariant* message =
      g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE(command_line_message_type), bytes, FALSE));
  g_bytes_unref(bytes);
  // As the bus would: only a message in GVariant's normal form is a command line.
  if (g_variant_is_normal_form(message) == FALSE) {
    g_variant_unref(message);
    return;
  }
  GVariant* arguments = g_variant_get_child_value(message, 0);
  GVariant* platform_data = g_variant_get_child_value(message, 1);
  auto* command_line = static_cast<GApplicationCommandLine*>(g_object_new(
      G_TYPE_APPLICATION_COMMAND_LINE, "arguments", arguments, "platform-data", platform_data, nullptr));
  g_variant_unref(arguments);
  g_variant_unref(platform_data);
  g_variant_unref(message);
  // The handler's status is not passed on: the answer is 0 whatever it returns.
  gint status = 0;
  g_signal_emit_by_name(connection.application, "command-line", command_line, &status);
  g_object_unref(command_line);
  const guint8 answer = 0;
  // Written after the handlers have returned, so the sender waits for them. A failed write is
  // ignored, as the command line has already been acted on.
  g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection.stream)), &answer, 1,
                            nullptr, nullptr, nullptr);
}

void on_body(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  const std::unique_ptr<Connection> connection(static_cast<Connection*>(data));
  // The size is the one on_header stored. After cancellation nothing may be emitted, even if the
  // whole body arrived.
  if (!read_whole(source, result, connection->size) || g_cancellable_is_cancelled(connection->cancellable))
    return;
  act_on(*connection);
}

void on_header(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  std::unique_ptr<Connection> connection(static_cast<Connection*>(data));
  if (!read_whole(source, result, sizeof connection->header)) return;
  guint32 size = 0;
  // For example, bytes 16, 1, 0, 0 give 16 + 256 = 272.
  for (unsigned index = 0; index < 4; ++index)
    size |= static_cast<guint32>(connection->header[index]) << (8U * index);
  // Checked before allocating, because g_malloc ends the process when it fails.
  if (size == 0 || size > largest_command_line_message) return;
  connection->size = size;
  connection->body = static_cast<guint8*>(g_malloc(size));
  // The pending read owns the connection from here, and on_body takes it back.
  Connection* reading = connection.release();
  g_input_stream_read_all_async(reading->input(), reading->body, reading->size, G_PRIORITY_DEFAULT,
                                reading->cancellable, &on_body, reading);
}

gboolean on_incoming(GSocketService*, GSocketConnection* stream, GObject*, gpointer data) noexcept {
  const auto* listening = static_cast<Listening*>(data);
  GSocket* socket = g_socket_connection_get_socket(stream);
  GCredentials* peer = g_socket_get_credentials(socket, nullptr);
  // A failed lookup gives -1 as the user, which does not match, so it is refused too.
  const bool own_user = peer != nullptr && g_credentials_get_unix_user(peer, nullptr) == geteuid();
  if (peer != nullptr) g_object_unref(peer);
  if (!own_user) return TRUE;  // the service closes the connection
  // Set before the first read, so that header, body and answer all fall under it.
  g_socket_set_timeout(socket, quiet_seconds);
  // This takes its own reference to the stream, which keeps it open after the signal returns. An
  // exception may not leave this callback, hence nothrow.
  auto* connection = new (std::nothrow) Connection(stream, listening->application, listening->cancellable);
  if (connection == nullptr) return TRUE;
  g_input_stream_read_all_async(connection->input(), connection->header, sizeof connection->header,
                                G_PRIORITY_DEFAULT, connection->cancellable, &on_header, connection);
  return TRUE;
}

// Compares the file itself, not just its name; lstat does not follow a symbolic link put at the
// path.
bool same_file(const std::string& path, dev_t device, ino_t inode) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0 && status.st_dev == device && status.st_ino == inode;
}

}  // namespace

std::vector<std::string> received_arguments(GApplicationCommandLine* command_line) {
  gint count = 0;
  gchar** raw = g_application_command_line_get_arguments(command_line, &count);
  const std::unique_ptr<gchar*, decltype(&g_strfreev)> owned(raw, &g_strfreev);
  std::vector<std::string> arguments;
  for (gint index = 0; index < count; ++index) {
    // Only the position after the program's path counts: "app", "--", "x", "--" becomes "app",
    // "x", "--".
    if (index == 1 && std::string_view(raw[index]) == "--") continue;
    arguments.emplace_back(raw[index]);
  }
  return arguments;
}

std::string startup_id(GApplicationCommandLine* command_line, const char* key) {
  GVariant* data = g_application_command_line_get_platform_data(command_line);
  if (data == nullptr) return {};
  const std::unique_ptr<GVariant, decltype(&g_variant_unref)> owned(data, &g_variant_unref);
  const char* value = nullptr;
  // "&s" lends a pointer into the dictionary, so `owned` must live until the text is copied into
  // the result. A value of another type counts as absent.
  if (g_variant_lookup(data, key, "&s", &value) == FALSE || value == nullptr) return {};
  return value;
}

LaterLaunchListener::LaterLaunchListener(GApplication* application) {
  gchar* path = later_launch_socket_path(g_application_get_application_id(application));
  if (path == nullptr) return;
  path_ = path;
  g_free(path);
  // A socket left by an instance that ended without removing it: this instance holds the
  // application's name on the bus now, so none other of this session listens there.
  struct stat status {};
  // Binding fails on an existing path. Anything other than a socket is left alone, and the
  // listener then stays closed.
  if (lstat(path_.c_str(), &status) == 0 && S_ISSOCK(status.st_mode)) unlink(path_.c_str());

  GSocketService* service = g_socket_service_new();
  GSocketAddress* address = g_unix_socket_address_new(path_.c_str());
  const gboolean added =
      g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                    G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
  g_object_unref(address);
  if (added == FALSE || lstat(path_.c_str(), &status) != 0) {
    g_object_unref(service);
    return;
  }
  device_ = status.st_dev;
  inode_ = status.st_ino;
  // Set only once the socket is bound and its file identified; after an earlier return it stays
  // null and the destructor does nothing.
  service_ = service;
  cancellable_ = g_cancellable_new();
  auto* listening = new Listening{static_cast<GApplication*>(g_object_ref(application)),
                                  static_cast<GCancellable*>(g_object_ref(cancellable_))};
  handler_ = g_signal_connect_data(
      service_, "incoming", G_CALLBACK(&on_incoming), listening,
      [](gpointer data, GClosure*) noexcept {
        const std::unique_ptr<Listening> owned(static_cast<Listening*>(data));
        g_object_unref(owned->application);
        g_object_unref(owned->cancellable);
      },
      static_cast<GConnectFlags>(0));
  g_socket_service_start(service_);
}

LaterLaunchListener::~LaterLaunchListener() {
  if (service_ == nullptr) return;
  // Pending reads end with an error, and their callbacks, run later by the main loop, just free
  // their connections.
  g_cancellable_cancel(cancellable_);
  g_signal_handler_disconnect(service_, handler_);
  g_socket_service_stop(service_);
  g_socket_listener_close(G_SOCKET_LISTENER(service_));
  g_object_unref(service_);
  g_object_unref(cancellable_);
  // Only the file this instance made: a later instance may have made its own since.
  if (same_file(path_, device_, inode_)) unlink(path_.c_str());
}

}  // namespace taluvex::platform::gio
