// Test builds: one PEM certificate trusted for one host, where the engine would refuse it.
#pragma once

#include <windows.h>
// After windows.h.
#include <WebView2.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace taluvex::platform::windows {

// Whether two PEM texts hold the same certificate: the same Base64 between the markers, line
// breaks aside.
bool same_certificate(std::string_view first, std::string_view second);

// Lets the engine go on to `host` when it presents the certificate of `pem_file`, and only then.
// Throws std::runtime_error when the file cannot be read.
void trust_certificate(ICoreWebView2* view, const std::filesystem::path& pem_file, const std::string& host);

}  // namespace taluvex::platform::windows
