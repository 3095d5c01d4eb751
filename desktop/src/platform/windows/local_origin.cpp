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
    case 500:
      return L"Internal Server Error";
    default:
      return L"";
  }
}

}  // namespace

std::string_view host_of(std::string_view address) {
  const std::size_t start = address.find("://");
  if (start == std::string_view::npos) return {};
  const std::string_view rest = address.substr(start + 3);
  return rest.substr(0, rest.find_first_of("/:?#"));
}

std::wstring local_origin_filter(const std::string& scheme, const std::string& host) {
  return utf8_to_wide(scheme + "://" + host + "/*");
}

std::wstring header_block(const LocalResponse& response) {
  std::wstring block;
  for (const auto& [name, value] : response.headers) {
    if (!block.empty()) block += L"\r\n";
    block += utf8_to_wide(name) + L": " + utf8_to_wide(value);
  }
  return block;
}

void answer_local_request(ICoreWebView2Environment* environment,
                          ICoreWebView2WebResourceRequestedEventArgs* arguments, const std::string& host,
                          const std::function<LocalResponse(const std::string& address)>& answer) {
  Com<ICoreWebView2WebResourceRequest> request;
  LPWSTR uri = nullptr;
  if (FAILED(arguments->get_Request(request.out())) || !request || FAILED(request->get_Uri(&uri))) return;
  const std::string address = take_co_string(uri);
  if (!ascii::equal_ignoring_case(host_of(address), host)) return;

  std::optional<LocalResponse> response;
  or_nothing([&] {
    if (answer) response = answer(address);
  });
  if (!response) {
    response.emplace();
    response->status = 500;
  }
  const auto size = static_cast<UINT>(response->body.size());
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
