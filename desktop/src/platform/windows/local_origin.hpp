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

// The engine's filter for every request to the local origin: "http://host/*".
std::wstring local_origin_filter(const std::string& scheme, const std::string& host);

// The answer's headers as the engine takes them: "Name: value" lines joined by CR LF.
std::wstring header_block(const LocalResponse& response);

// Answers one intercepted request with `answer`, or with a bare 500 when it fails. Requests to
// another host are left alone.
void answer_local_request(ICoreWebView2Environment* environment,
                          ICoreWebView2WebResourceRequestedEventArgs* arguments, const std::string& host,
                          const std::function<LocalResponse(const std::string& address)>& answer);

}  // namespace taluvex::platform::windows
