// HTTPS GET (libsoup on Linux, WinHTTP on Windows), bounded so that a slow, endless or hostile
// server can neither hang nor exhaust the caller. Requests follow the system's proxy settings
// as the engine's do.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace taluvex::http {

struct Options {
  // Giving up on a server that does not accept the connection.
  std::chrono::seconds connect_timeout{20};
  // Abort when fewer than `low_speed_bytes` arrive per second during `low_speed_time`.
  long low_speed_bytes = 100;
  std::chrono::seconds low_speed_time{60};
  // Zero for no cap on the whole transfer.
  std::chrono::seconds total_timeout{0};
  // When non-zero, the cap on the whole transfer grows with its size: total_timeout plus the
  // announced length (or max_body_bytes when none is announced) at this many bytes a second.
  std::size_t min_average_bytes_per_second = 0;
  // The body is refused past this size (and at once when its announced length is larger).
  std::size_t max_body_bytes = std::size_t{1} << 20;
  long max_redirects = 5;
  // A PEM certificate trusted in addition to the system's authorities; test builds only.
  std::string extra_trusted_certificate;
  // Set from any thread to abort the transfer promptly.
  const std::atomic<bool>* cancel = nullptr;
  // When set, a successful answer's body goes here piece by piece instead of into the
  // response, so that it is never held whole; returning false aborts the transfer.
  std::function<bool(std::string_view)> sink;
};

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
};

struct Response {
  long status = 0;
  std::string body;
};

// Only https is spoken, for the first request and every redirect. Certificates and host
// names are always verified. A failing status is an answer; the request fails when no
// complete answer came: no connection, TLS failure, a redirect to anything but https, too
// slow, too large, cancelled.
Result<Response> get(const Request& request, const Options& options);

// The cap on a transfer of `length` bytes under these options (zero: none).
std::chrono::seconds total_time_allowed(const Options& options, std::size_t length);

// The standard reason phrase of a status code ("Not Found"), empty when unknown.
std::string reason_phrase(long status);

}  // namespace taluvex::http
