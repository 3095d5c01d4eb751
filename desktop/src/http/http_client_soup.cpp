// The HTTPS client of the Linux build, on libsoup 3: the desktop's own network stack, the one
// the engine uses. GLib's default proxy resolver (the desktop's proxy settings, manual or
// automatic, and the proxy variables), GnuTLS through glib-networking and the system's trust
// store, with the same rules as the Windows client.
#include <gio/gio.h>
#include <libsoup/soup.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <string>

#include "http/http_client.hpp"
#include "http/transfer_watchdog.hpp"

namespace taluvex::http {
namespace {

struct ObjectUnref {
  void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename T>
using Object = std::unique_ptr<T, ObjectUnref>;

struct UriUnref {
  void operator()(GUri* uri) const noexcept { g_uri_unref(uri); }
};
using Uri = std::unique_ptr<GUri, UriUnref>;

class ErrorOwner {
 public:
  ErrorOwner() = default;
  ErrorOwner(const ErrorOwner&) = delete;
  ErrorOwner& operator=(const ErrorOwner&) = delete;
  ~ErrorOwner() { clear(); }
  GError** out() {
    clear();
    return &error_;
  }
  const GError* get() const { return error_; }

 private:
  void clear() {
    if (error_ != nullptr) g_error_free(error_);
    error_ = nullptr;
  }
  GError* error_ = nullptr;
};

// The transfer's calls run on a main context of its own, the calling thread's default while the
// transfer lasts: nothing of it is dispatched on the application's loop, and what libsoup left
// queued there is run before the context goes, so that no reference stays behind in it.
class PrivateContext {
 public:
  PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
  PrivateContext(const PrivateContext&) = delete;
  PrivateContext& operator=(const PrivateContext&) = delete;
  ~PrivateContext() {
    drain();
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }
  void drain() {
    while (g_main_context_iteration(context_, FALSE) != FALSE) {
    }
  }

 private:
  GMainContext* context_;
};

// What one message's signal handlers need; they are disconnected before it goes.
class MessageHooks {
 public:
  MessageHooks(SoupMessage* message, GUri* uri, GTlsCertificate* trusted, TransferWatchdog& watchdog)
      : message_(message), trusted_(trusted), watchdog_(watchdog) {
    const int port = g_uri_get_port(uri);
    identity_.reset(g_network_address_new(g_uri_get_host(uri), static_cast<guint16>(port > 0 ? port : 443)));
    g_signal_connect(message, "wrote-headers", G_CALLBACK(&MessageHooks::wrote_headers), this);
    if (trusted_ != nullptr) {
      g_signal_connect(message, "accept-certificate", G_CALLBACK(&MessageHooks::accept_certificate), this);
    }
  }
  MessageHooks(const MessageHooks&) = delete;
  MessageHooks& operator=(const MessageHooks&) = delete;
  ~MessageHooks() { g_signal_handlers_disconnect_by_data(message_, this); }

 private:
  static void wrote_headers(SoupMessage*, gpointer self) noexcept {
    static_cast<MessageHooks*>(self)->watchdog_.connected();
  }

  // Called only for a certificate the system's authorities do not vouch for: the test
  // certificate is accepted in their place, for the host it names and nothing else wrong.
  static gboolean accept_certificate(SoupMessage*, GTlsCertificate* peer, GTlsCertificateFlags errors,
                                     gpointer self) noexcept {
    const auto& hooks = *static_cast<MessageHooks*>(self);
    if ((errors & ~G_TLS_CERTIFICATE_UNKNOWN_CA) != 0) return FALSE;
    return static_cast<gboolean>(g_tls_certificate_verify(peer, hooks.identity_.get(), hooks.trusted_) == 0);
  }

  SoupMessage* message_;
  GTlsCertificate* trusted_;
  TransferWatchdog& watchdog_;
  Object<GSocketConnectable> identity_;
};

bool success_status(long status) {
  return status >= 200 && status <= 299;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// An address to request, absent unless it is https with a host.
Uri https_uri(GUri* base, const char* address) {
  constexpr auto flags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);
  ErrorOwner error;
  Uri uri(base != nullptr ? g_uri_parse_relative(base, address, flags, error.out())
                          : g_uri_parse(address, flags, error.out()));
  if (!uri || g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "https") != 0) return nullptr;
  const char* host = g_uri_get_host(uri.get());
  if (host == nullptr || *host == '\0') return nullptr;
  return uri;
}

Error failure(const TransferWatchdog& watchdog, const GError* error) {
  if (auto stopped = watchdog.error()) return *stopped;
  if (error == nullptr) return Error{"the transfer failed"};
  if (error->domain == G_RESOLVER_ERROR) return Error{"the server's name is unknown"};
  if (error->domain == G_TLS_ERROR) {
    if (error->code == G_TLS_ERROR_BAD_CERTIFICATE) return Error{"the server's certificate is not trusted"};
    return Error{std::string("the secure connection failed: ") + error->message};
  }
  if (error->domain == G_IO_ERROR) {
    switch (error->code) {
      case G_IO_ERROR_CANCELLED:
        return Error{"cancelled"};
      case G_IO_ERROR_TIMED_OUT:
        return Error{"the server did not answer in time"};
      case G_IO_ERROR_CONNECTION_REFUSED:
      case G_IO_ERROR_HOST_UNREACHABLE:
      case G_IO_ERROR_NETWORK_UNREACHABLE:
        return Error{"the server cannot be reached"};
      case G_IO_ERROR_PROXY_FAILED:
      case G_IO_ERROR_PROXY_AUTH_FAILED:
      case G_IO_ERROR_PROXY_NEED_AUTH:
      case G_IO_ERROR_PROXY_NOT_ALLOWED:
        return Error{std::string("the proxy did not let the request through: ") + error->message};
      case G_IO_ERROR_PARTIAL_INPUT:
        return Error{"the answer ended before its announced length"};
      default:
        break;
    }
  }
  return Error{error->message};
}

// One request, redirects followed here so that each hop is checked for https.
Result<Response> transfer(SoupSession* session, const Request& request, const Options& options,
                          GTlsCertificate* trusted, GCancellable* cancellable, TransferWatchdog& watchdog) {
  Uri uri = https_uri(nullptr, request.url.c_str());
  for (long redirects = 0;; ++redirects) {
    if (!uri) return Error{"only https is spoken, for every redirect"};
    const Object<SoupMessage> message(soup_message_new_from_uri(SOUP_METHOD_GET, uri.get()));
    if (!message) return Error{"the address cannot be requested"};
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    SoupMessageHeaders* const headers = soup_message_get_request_headers(message.get());
    for (const auto& [name, value] : request.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    const MessageHooks hooks(message.get(), uri.get(), trusted, watchdog);

    watchdog.connecting();
    ErrorOwner error;
    const Object<GInputStream> body(soup_session_send(session, message.get(), cancellable, error.out()));
    if (!body) return failure(watchdog, error.get());

    const auto status = static_cast<long>(soup_message_get_status(message.get()));
    SoupMessageHeaders* const answer = soup_message_get_response_headers(message.get());
    if (is_redirect(status)) {
      if (const char* location = soup_message_headers_get_one(answer, "Location")) {
        if (redirects >= options.max_redirects) return Error{"too many redirects"};
        uri = https_uri(uri.get(), location);
        continue;
      }
    }
    // A failing answer's body is of no use: the status is enough.
    if (!success_status(status)) return Response{status, {}};

    std::string text;
    if (soup_message_headers_get_encoding(answer) == SOUP_ENCODING_CONTENT_LENGTH) {
      const goffset length = soup_message_headers_get_content_length(answer);
      if (length < 0 || static_cast<std::uint64_t>(length) > options.max_body_bytes) {
        return Error{"the answer is larger than allowed"};
      }
      watchdog.announced(static_cast<std::size_t>(length));
      // One allocation of the announced size keeps a large package from being copied.
      if (!options.sink) {
        try {
          text.reserve(static_cast<std::size_t>(length));
        } catch (...) {
          return Error{"the answer could not be kept in memory"};
        }
      }
    }

    // Each read returns what has come, not a full buffer: the watchdog is heard between reads.
    std::string buffer(std::size_t{64} * 1024, '\0');
    std::size_t received = 0;
    while (true) {
      const gssize read =
          g_input_stream_read(body.get(), buffer.data(), buffer.size(), cancellable, error.out());
      if (read < 0) return failure(watchdog, error.get());
      if (read == 0) break;
      const auto count = static_cast<std::size_t>(read);
      if (count > options.max_body_bytes - received) return Error{"the answer is larger than allowed"};
      received += count;
      watchdog.received(count);
      if (options.sink) {
        bool kept = false;
        try {
          kept = options.sink(std::string_view(buffer.data(), count));
        } catch (...) {
          kept = false;
        }
        if (!kept) return Error{"the answer could not be stored"};
      } else {
        try {
          text.append(buffer.data(), count);
        } catch (...) {
          return Error{"the answer could not be kept in memory"};
        }
      }
    }
    if (auto stopped = watchdog.error()) return *stopped;
    return Response{status, std::move(text)};
  }
}

Result<Response> get_on_private_context(const Request& request, const Options& options) {
  Object<GTlsCertificate> trusted;
  if (!options.extra_trusted_certificate.empty()) {
    ErrorOwner error;
    trusted.reset(g_tls_certificate_new_from_file(options.extra_trusted_certificate.c_str(), error.out()));
    if (!trusted) return Error{"the trusted certificate cannot be read"};
  }
  // Made, if this is the first use, on the caller's usual context (the application's loop, for a
  // worker), not on the private one below: the resolver then follows the desktop's settings as
  // they change for the rest of the process.
  GProxyResolver* const resolver = g_proxy_resolver_get_default();

  const PrivateContext context;
  const Object<GCancellable> cancellable(g_cancellable_new());
  // The session's own time-outs are left off: the watchdog applies the caller's limits.
  const Object<SoupSession> session(soup_session_new_with_options(
      "proxy-resolver", resolver, "timeout", 0U, "idle-timeout", 0U, static_cast<char*>(nullptr)));
  if (!session) return Error{"the HTTP client could not start"};
  // The bytes as the server sent them: no content coding is asked for or undone.
  soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);

  Result<Response> result = Error{"not sent"};
  {
    TransferWatchdog watchdog(options, TransferWatchdog::Clock::now(),
                              [cancellable = cancellable.get()] { g_cancellable_cancel(cancellable); });
    result = transfer(session.get(), request, options, trusted.get(), cancellable.get(), watchdog);
  }
  soup_session_abort(session.get());
  return result;
}

}  // namespace

Result<Response> get(const Request& request, const Options& options) {
  Result<Response> result = get_on_private_context(request, options);
  // The TLS session and the buffers of a transfer are freed into the calling thread's heap
  // arena, which would keep a few megabytes from a check made once per launch.
  malloc_trim(0);
  return result;
}

}  // namespace taluvex::http
