// Owners and helpers over GLib and GObject shared by the GTK shell: every reference and error
// has an owner, every signal handler is tied to the lifetime of what it acts on, and no
// exception unwinds through the toolkit's C frames.
#pragma once

#include <glib-object.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/shell_support.hpp"

namespace taluvex::platform::gtk {

// GObject casts without the toolkit's C-style cast macros.
template <typename To, typename From>
To* as(From* object) {
  return reinterpret_cast<To*>(object);
}

// Owns one reference to a GObject.
struct ObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename T>
using Object = std::unique_ptr<T, ObjectUnref>;

// Takes over the reference a constructor or getter returned with "transfer full".
template <typename T>
Object<T> adopt(T* object) {
  return Object<T>(object);
}

// Owns the error a GLib call sets through its GError** argument.
class Error {
 public:
  Error() = default;
  Error(const Error&) = delete;
  Error& operator=(const Error&) = delete;
  ~Error() {
    if (error_ != nullptr) g_error_free(error_);
  }

  GError** out() { return &error_; }
  explicit operator bool() const { return error_ != nullptr; }
  std::string message() const { return error_ != nullptr ? error_->message : "unknown error"; }

 private:
  GError* error_ = nullptr;
};

// The text of a string GLib hands over, which is then freed; empty for null.
inline std::string take_string(gchar* text) {
  const std::unique_ptr<gchar, decltype(&g_free)> owned(text, &g_free);
  return text != nullptr ? std::string(text) : std::string();
}

// A signal handler tied to its receiver, a C++ object: the receiver keeps the connection, and
// destroying it disconnects the handler, so no handler runs on a receiver that is gone. The
// instance is watched weakly: one finalized first leaves nothing to disconnect.
class Connection {
 public:
  Connection() = default;
  Connection(gpointer instance, gulong handler) : instance_(std::make_unique<GWeakRef>()), handler_(handler) {
    g_weak_ref_init(instance_.get(), instance);
  }
  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::move(other.instance_);
      handler_ = std::exchange(other.handler_, 0);
    }
    return *this;
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { disconnect(); }

  void disconnect() noexcept {
    if (!instance_) return;
    if (gpointer instance = g_weak_ref_get(instance_.get())) {
      if (g_signal_handler_is_connected(instance, handler_) != 0)
        g_signal_handler_disconnect(instance, handler_);
      g_object_unref(instance);
    }
    g_weak_ref_clear(instance_.get());
    instance_.reset();
    handler_ = 0;
  }

  // Whether the instance is gone or the handler disconnected.
  bool ended() const {
    if (!instance_) return true;
    gpointer instance = g_weak_ref_get(instance_.get());
    if (instance == nullptr) return true;
    const bool connected = g_signal_handler_is_connected(instance, handler_) != 0;
    g_object_unref(instance);
    return !connected;
  }

 private:
  std::unique_ptr<GWeakRef> instance_;
  gulong handler_ = 0;
};

namespace detail {
template <typename... Arguments>
using Last = std::tuple_element_t<sizeof...(Arguments) - 1, std::tuple<Arguments...>>;
}  // namespace detail

// Connects `handler` to `signal` of `instance`; the handler gets `receiver` as its last argument
// and must be noexcept. The receiver keeps the returned connection.
template <typename Receiver, typename Instance, typename Result, typename... Arguments>
[[nodiscard]] Connection connect(Instance* instance, const char* signal,
                                 Result (*handler)(Arguments...) noexcept, Receiver* receiver) {
  static_assert(sizeof...(Arguments) >= 2 && std::is_same_v<detail::Last<Arguments...>, Receiver*>,
                "the handler's last parameter is its receiver");
  const gulong id = g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(handler), receiver,
                                          nullptr, static_cast<GConnectFlags>(0));
  return {instance, id};
}

// The same for a receiver that is itself a GObject: GLib disconnects the handler when the
// receiver is finalized (g_signal_connect_object), so there is nothing to keep.
template <typename Receiver, typename Instance, typename Result, typename... Arguments>
void connect_object(Instance* instance, const char* signal, Result (*handler)(Arguments...) noexcept,
                    Receiver* receiver) {
  static_assert(sizeof...(Arguments) >= 2 && std::is_same_v<detail::Last<Arguments...>, Receiver*>,
                "the handler's last parameter is its receiver");
  g_signal_connect_object(instance, signal, reinterpret_cast<GCallback>(handler), receiver,
                          static_cast<GConnectFlags>(0));
}

// Runs `work` on the event loop's thread, later; callable from any thread. The one way a
// worker reaches the toolkit; a failure of `work` is dropped.
inline void post(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) noexcept -> gboolean {
        or_nothing([data] { (*static_cast<std::function<void()>*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) noexcept { delete static_cast<std::function<void()>*>(data); });
}

inline bool on_main_thread() {
  return g_main_context_is_owner(g_main_context_default()) != 0;
}

}  // namespace taluvex::platform::gtk
