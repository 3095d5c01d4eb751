/*
 * Answers the webview's requests to the local host from memory. The filter is deliberately broad,
 * so answer_local_request() first has local_request_kind() sort each caught address, then builds a
 * response from the program's answer, an error or a refusal, and sets it on the event arguments.
 * For an address that merely mentions the host it sets nothing, and the engine carries on with the
 * request by itself.
 */
#include "platform/windows/local_origin.hpp"

#include <shlwapi.h>

#include <optional>
#include <string_view>

#include "base/ascii.hpp"
#include "platform/windows/com.hpp"

namespace taluvex::platform::windows {
namespace {

const wchar_t* reason_phrase(int status) {
  switch (status) {
    case 200:
      return L"OK";
    case 404:
      return L"Not Found";
    case 403:
      return L"Forbidden";
    case 500:
      return L"Internal Server Error";
    default:
      return L"";
  }
}

}  // namespace

// The result is a view into the address, which must outlive it; without "://" it is empty.
std::string_view host_of(std::string_view address) {
  const std::size_t start = address.find("://");
  if (start == std::string_view::npos) return {};
  const std::string_view rest = address.substr(start + 3);
  return rest.substr(0, rest.find_first_of("/:?#"));
}

std::wstring local_origin_filter(const std::string& host) {
  return utf8_to_wide("*" + host + "*");
}

// With scheme http and host app.localhost, the plain name is answered; app.localhost:8080,
// x.app.localhost and the name with a trailing dot are refused; myapp.localhost passes. Names and
// schemes compare without regard to case.
LocalRequest local_request_kind(std::string_view address, std::string_view scheme, std::string_view host) {
  const std::size_t separator = address.find("://");
  if (separator == std::string_view::npos) return LocalRequest::pass;
  const std::string_view address_scheme = address.substr(0, separator);
  std::string_view authority = address.substr(separator + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // User information goes before the search for a port, or the colon in "user:word@" would be
  // taken for one.
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  const std::size_t colon = authority.find(':');
  std::string_view name = authority.substr(0, colon);
  const bool port = colon != std::string_view::npos;
  const bool trailing_dot = !name.empty() && name.back() == '.';
  if (trailing_dot) name.remove_suffix(1);

  const bool same_name = ascii::equal_ignoring_case(name, host);
  // The size test comes first so that the index cannot wrap. For x.app.localhost, 15 - 13 - 1 = 1
  // is the dot; for myapp.localhost the same index holds "y", so it is not a name under the host.
  const bool under_name = name.size() > host.size() && name[name.size() - host.size() - 1] == '.' &&
                          ascii::equal_ignoring_case(name.substr(name.size() - host.size()), host);
  if (!same_name && !under_name) return LocalRequest::pass;
  if (same_name && !port && !trailing_dot && ascii::equal_ignoring_case(address_scheme, scheme))
    return LocalRequest::answer;
  return LocalRequest::refuse;
}

LocalResponse refused_local_request() {
  LocalResponse response;
  response.status = 403;
  response.headers = {{"Content-Type", "text/plain"}};
  return response;
}

std::wstring header_block(const LocalResponse& response) {
  std::wstring block;
  for (const auto& [name, value] : response.headers) {
    // The separator goes between headers only, so the block does not end in CR LF.
    if (!block.empty()) block += L"\r\n";
    block += utf8_to_wide(name) + L": " + utf8_to_wide(value);
  }
  return block;
}

void answer_local_request(ICoreWebView2Environment* environment,
                          ICoreWebView2WebResourceRequestedEventArgs* arguments, const std::string& scheme,
                          const std::string& host,
                          const std::function<LocalResponse(const std::string& address)>& answer) {
  Com<ICoreWebView2WebResourceRequest> request;
  LPWSTR uri = nullptr;
  if (FAILED(arguments->get_Request(request.out())) || !request || FAILED(request->get_Uri(&uri))) return;
  const std::string address = take_co_string(uri);

  std::optional<LocalResponse> response;
  switch (local_request_kind(address, scheme, host)) {
    case LocalRequest::pass:
      return;
    case LocalRequest::refuse:
      response = refused_local_request();
      break;
    case LocalRequest::answer:
      // response stays empty both when there is no answer function and when it throws, and the
      // error response below then covers the two cases alike.
      or_nothing([&] {
        if (answer) response = answer(address);
      });
      if (!response)
        response = local_error_response(scheme + "://" + host, "the local origin could not answer");
      break;
  }
  const auto size = static_cast<UINT>(response->body.size());
  // SHCreateMemStream copies the bytes, so the stream does not depend on the body, which ends with
  // this function.
  const Com<IStream> content =
      Com<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(response->body.data()), size));
  if (!content) return;
  Com<ICoreWebView2WebResourceResponse> engine_response;
  if (FAILED(environment->CreateWebResourceResponse(
          content.get(), response->status, reason_phrase(response->status), header_block(*response).c_str(),
          engine_response.out()))) {
    return;
  }
  arguments->put_Response(engine_response.get());
}

}  // namespace taluvex::platform::windows
