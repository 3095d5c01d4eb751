/*
 * Serves requests for a custom URI scheme from a function of the program. Registration hands
 * WebKit a heap-held host and function; on_request then checks the host, asks the function and
 * passes its answer to finish_with, which wraps it as a stream with status and headers. A wrong
 * host, an empty function or a failed answer goes to finish_with_error instead.
 */
#include "platform/gtk/local_scheme.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <optional>
#include <utility>

#include "platform/gtk/gtk.hpp"

namespace taluvex::platform::gtk {
namespace {

struct LocalScheme {
  std::string host;
  std::function<LocalResponse(const std::string& address)> answer;
};

void finish_with_error(WebKitURISchemeRequest* request, const char* reason) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, reason);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Compares the host alone, byte for byte: port and path play no part, and an address that does not
// parse or has no host is refused.
bool for_host(const char* address, const std::string& host) {
  GUri* parsed = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const bool same = g_uri_get_host(parsed) != nullptr && host == g_uri_get_host(parsed);
  g_uri_unref(parsed);
  return same;
}

void finish_with(WebKitURISchemeRequest* request, LocalResponse answer) {
  // GBytes borrows the characters instead of copying them, so the string stays on the heap until
  // the last reference to the bytes goes. Data and size are read before release gives the string
  // away.
  auto body = std::make_unique<std::string>(std::move(answer.body));
  const char* data = body->data();
  const std::size_t size = body->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      data, size, [](gpointer owned) noexcept { delete static_cast<std::string*>(owned); }, body.release());
  const Object<GInputStream> stream = adopt(g_memory_input_stream_new_from_bytes(bytes));
  const Object<WebKitURISchemeResponse> response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  g_bytes_unref(bytes);
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    // The response holds its content type apart from its headers, so this one goes to both; the
    // name matches in any letter case.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Every request is finished exactly once: with the answer, or with an error when there is none.
void on_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
  const auto& scheme = *static_cast<const LocalScheme*>(data);
  const char* address = webkit_uri_scheme_request_get_uri(request);
  if (address == nullptr || !for_host(address, scheme.host) || !scheme.answer) {
    finish_with_error(request, "not the local origin");
    return;
  }
  std::optional<LocalResponse> answer;
  // A function that throws leaves `answer` empty, which ends in the error below.
  or_nothing([&] { answer = scheme.answer(address); });
  if (!answer) {
    finish_with_error(request, "the local origin could not answer");
    return;
  }
  try {
    finish_with(request, std::move(*answer));  // only its first allocation can fail
  } catch (...) {
    finish_with_error(request, "the local origin could not answer");
  }
}

}  // namespace

void register_local_scheme(WebKitWebContext* context, const std::string& scheme, const std::string& host,
                           std::function<LocalResponse(const std::string& address)> answer) {
  // WebKit holds the LocalScheme and frees it through the last argument, so host and function
  // outlive this call.
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), &on_request, new LocalScheme{host, std::move(answer)},
      [](gpointer data) noexcept { delete static_cast<LocalScheme*>(data); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace taluvex::platform::gtk
