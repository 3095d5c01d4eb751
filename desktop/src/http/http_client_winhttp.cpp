// The HTTPS client of the Windows build, on WinHTTP: the system's proxy settings and
// certificate store, with the same rules as the Linux (libsoup) client.
#include <windows.h>
// After windows.h.
#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "http/http_client.hpp"
#include "http/transfer_watchdog.hpp"

namespace taluvex::http {
namespace {

using Clock = TransferWatchdog::Clock;

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

class Handle {
 public:
  explicit Handle(HINTERNET handle = nullptr) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  HINTERNET get() const { return handle_.load(); }
  explicit operator bool() const { return get() != nullptr; }
  // Callable from another thread: closing a handle aborts the call blocked on it.
  void close() {
    if (HINTERNET handle = handle_.exchange(nullptr)) WinHttpCloseHandle(handle);
  }

 private:
  std::atomic<HINTERNET> handle_;
};

std::string system_error(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "the server did not answer in time";
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the server cannot be reached";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the server's name is unknown";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "the server's certificate is not trusted";
    case ERROR_WINHTTP_REDIRECT_FAILED:
      return "too many redirects";
    default:
      return "the transfer failed (WinHTTP error " + std::to_string(code) + ")";
  }
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream file(std::filesystem::path(widen(path)), std::ios::binary);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The DER bytes of the first certificate of a PEM text.
std::optional<std::string> pem_certificate(const std::string& pem) {
  DWORD size = 0;
  if (CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                           &size, nullptr, nullptr) == FALSE) {
    return std::nullopt;
  }
  std::string der(size, '\0');
  if (CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                           reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr) == FALSE) {
    return std::nullopt;
  }
  der.resize(size);
  return der;
}

// Whether the server's certificate chains to a root of the system's store, for its name.
bool trusted_by_system(const CERT_CONTEXT* certificate, const std::wstring& host) {
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof(parameters);
  const CERT_CHAIN_CONTEXT* chain = nullptr;
  if (CertGetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &parameters, 0, nullptr,
                              &chain) == FALSE) {
    return false;
  }
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof(policy);
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof(status);
  const bool verified =
      CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) != FALSE &&
      status.dwError == 0;
  CertFreeCertificateChain(chain);
  return verified;
}

std::optional<std::wstring> query_header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                          WINHTTP_NO_HEADER_INDEX) == FALSE) {
    return std::nullopt;
  }
  value.resize(size / sizeof(wchar_t));
  return value;
}

HINTERNET open_session() {
  // The system's proxy settings (automatic detection and configuration scripts included) where
  // the system knows them; the configured default proxy elsewhere.
  HINTERNET session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0);
  if (session != nullptr) return session;
  return WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                     WINHTTP_NO_PROXY_BYPASS, 0);
}

bool success_status(long status) {
  return status >= 200 && status <= 299;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Target {
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // with the query
};

// An https address split for WinHTTP; absent for any other scheme or an unreadable address.
std::optional<Target> https_target(const std::wstring& url) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) == FALSE) return std::nullopt;
  // The scheme as written, not only as WinHTTP classifies it.
  const std::wstring scheme(parts.lpszScheme, parts.dwSchemeLength);
  if (parts.nScheme != INTERNET_SCHEME_HTTPS || (scheme != L"https" && scheme != L"HTTPS"))
    return std::nullopt;
  if (parts.dwHostNameLength == 0) return std::nullopt;
  Target target;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  target.path = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path.empty()) target.path = L"/";
  return target;
}

// A Location header resolved against the https address that gave it.
std::wstring resolve(const Target& base, const std::wstring& location) {
  const std::wstring origin = L"https://" + base.host + L":" + std::to_wstring(base.port);
  const std::size_t colon = location.find(L':');
  const std::size_t delimiter = location.find_first_of(L"/?#");
  if (colon != std::wstring::npos && (delimiter == std::wstring::npos || colon < delimiter)) return location;
  if (location.starts_with(L"//")) return L"https:" + location;
  if (location.starts_with(L"/")) return origin + location;
  const std::wstring path = base.path.substr(0, base.path.find(L'?'));
  if (location.starts_with(L"?")) return origin + path + location;
  return origin + path.substr(0, path.rfind(L'/') + 1) + location;
}

}  // namespace

Result<Response> get(const Request& request, const Options& options) {
  std::optional<std::string> trusted_der;
  if (!options.extra_trusted_certificate.empty()) {
    const auto pem = read_file(options.extra_trusted_certificate);
    if (pem) trusted_der = pem_certificate(*pem);
    if (!trusted_der) return Error{"the trusted certificate cannot be read"};
  }

  Handle session(open_session());
  if (!session) return Error{"the HTTP client could not start"};
  const auto connect_ms = static_cast<int>(options.connect_timeout.count() * 1000);
  // A server sending nothing at all is given up after the low-speed period; a slow trickle is
  // the watchdog's to stop.
  const auto receive_ms = static_cast<int>(options.low_speed_time.count() * 1000);
  WinHttpSetTimeouts(session.get(), connect_ms, connect_ms, connect_ms, receive_ms);
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols)) ==
      FALSE) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof(protocols));
  }
  std::wstring headers;
  for (const auto& [name, value] : request.headers) headers += widen(name) + L": " + widen(value) + L"\r\n";

  const auto start = Clock::now();
  std::wstring url = widen(request.url);
  // Redirects are followed here rather than by WinHTTP, so that each hop is checked for https.
  for (long redirects = 0;; ++redirects) {
    const auto target = https_target(url);
    if (!target) return Error{"only https is spoken, for every redirect"};

    Handle connection(WinHttpConnect(session.get(), target->host.c_str(), target->port, 0));
    if (!connection) return Error{system_error(GetLastError())};
    Handle handle(WinHttpOpenRequest(connection.get(), L"GET", target->path.c_str(), nullptr,
                                     WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!handle) return Error{system_error(GetLastError())};
    DWORD feature = WINHTTP_DISABLE_REDIRECTS;
    // A connection whose authority check was waived must not go back to a pool that a later,
    // strict request could draw from (Wine's WinHTTP pools connections across sessions).
    if (trusted_der) feature |= WINHTTP_DISABLE_KEEP_ALIVE;
    WinHttpSetOption(handle.get(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof(feature));
    if (trusted_der) {
      // The test certificate has no authority above it: the chain is checked below instead,
      // while WinHTTP still checks the name and the dates.
      DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      WinHttpSetOption(handle.get(), WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof(flags));
    }

    TransferWatchdog watchdog(options, start, [&handle] { handle.close(); });
    const auto failure = [&]() -> Result<Response> {
      const DWORD code = GetLastError();
      if (auto stopped = watchdog.error()) return *stopped;
      return Error{system_error(code)};
    };

    if (WinHttpSendRequest(handle.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                           headers.empty() ? 0 : static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0, 0,
                           0) == FALSE ||
        WinHttpReceiveResponse(handle.get(), nullptr) == FALSE) {
      return failure();
    }

    if (trusted_der) {
      const CERT_CONTEXT* certificate = nullptr;
      DWORD size = sizeof(certificate);
      if (WinHttpQueryOption(handle.get(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) ==
              FALSE ||
          certificate == nullptr) {
        return Error{"the server's certificate cannot be read"};
      }
      const std::string_view presented(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                                       certificate->cbCertEncoded);
      const bool trusted = presented == *trusted_der || trusted_by_system(certificate, target->host);
      CertFreeCertificateContext(certificate);
      if (!trusted) return Error{"the server's certificate is not trusted"};
    }

    DWORD status_code = 0;
    DWORD status_size = sizeof(status_code);
    if (WinHttpQueryHeaders(handle.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status_code, &status_size,
                            WINHTTP_NO_HEADER_INDEX) == FALSE) {
      return failure();
    }
    const auto status = static_cast<long>(status_code);
    if (is_redirect(status)) {
      if (const auto location = query_header(handle.get(), WINHTTP_QUERY_LOCATION)) {
        if (redirects >= options.max_redirects) return Error{"too many redirects"};
        url = resolve(*target, *location);
        continue;
      }
    }
    // A failing answer's body is of no use: the status is enough.
    if (!success_status(status)) return Response{status, {}};

    std::string body;
    if (const auto announced = query_header(handle.get(), WINHTTP_QUERY_CONTENT_LENGTH)) {
      const unsigned long long length = std::wcstoull(announced->c_str(), nullptr, 10);
      if (length > options.max_body_bytes) return Error{"the answer is larger than allowed"};
      watchdog.announced(static_cast<std::size_t>(length));
      // One allocation of the announced size keeps a large package from being copied.
      if (!options.sink) body.reserve(static_cast<std::size_t>(length));
    }
    std::string buffer;
    std::size_t received = 0;
    while (true) {
      // Waits for some bytes, not for a full buffer: the watchdog is heard between reads.
      DWORD available = 0;
      if (WinHttpQueryDataAvailable(handle.get(), &available) == FALSE) return failure();
      if (auto stopped = watchdog.error()) return *stopped;
      if (available == 0) break;
      buffer.resize(std::min<std::size_t>(available, 1U << 20));
      DWORD read = 0;
      if (WinHttpReadData(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read) == FALSE) {
        return failure();
      }
      if (read > options.max_body_bytes - received) return Error{"the answer is larger than allowed"};
      watchdog.received(read);
      received += read;
      if (!options.sink) {
        body.append(buffer.data(), read);
      } else if (!options.sink(std::string_view(buffer.data(), read))) {
        return Error{"the answer could not be stored"};
      }
    }
    if (auto stopped = watchdog.error()) return *stopped;
    return Response{status, std::move(body)};
  }
}

}  // namespace taluvex::http
