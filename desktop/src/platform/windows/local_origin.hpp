// The local origin answered from the program: every request of the webview to its http host is
// intercepted before it leaves, and answered from memory.
#pragma once

#include <windows.h>
// After windows.h.
#include <WebView2.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace taluvex::platform::windows {

// The host of an address the engine serialized: between "://" and the next "/", ":", "?" or "#".
std::string_view host_of(std::string_view address);

// The engine's filter for every request that names the local host anywhere: the local
// origin's own, and those to another scheme, port or name of it, which must never leave.
std::wstring local_origin_filter(const std::string& host);

// What becomes of a request the filter caught.
enum class LocalRequest {
  answer,  // the local origin's own: scheme, host, no port
  refuse,  // another scheme or port of the local host, or a name under it (a ".localhost"
           // name leads to this machine): answered with a refusal, never sent
  pass,    // the host is another one that only mentions the name: the engine goes on
};
LocalRequest local_request_kind(std::string_view address, std::string_view scheme, std::string_view host);

// The refusal: 403, plain text, nothing else.
LocalResponse refused_local_request();

// The answer's headers as the engine takes them: "Name: value" lines joined by CR LF.
std::wstring header_block(const LocalResponse& response);

// Answers one intercepted request as local_request_kind says: with `answer`, or with the local
// origin's 500 answer when `answer` fails; with the refusal; or not at all.
void answer_local_request(ICoreWebView2Environment* environment,
                          ICoreWebView2WebResourceRequestedEventArgs* arguments, const std::string& scheme,
                          const std::string& host,
                          const std::function<LocalResponse(const std::string& address)>& answer);

}  // namespace taluvex::platform::windows
