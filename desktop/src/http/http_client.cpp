/*
 * Performs one blocking HTTPS GET with libcurl and returns the status and body, or an Error. While
 * curl_easy_perform runs, libcurl calls receive for arriving bytes and progress at intervals; both
 * share one Transfer on the stack of get. A callback that wants to stop sets a flag there and
 * returns a value that aborts the transfer, and get reads the flags afterwards to choose its
 * answer. With a sink in the options the bytes go there and the returned body stays empty.
 */
#include "http/http_client.hpp"

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

namespace taluvex::http {
namespace {

// libcurl reports a stop by a callback only as a general write or abort error, so the flags keep
// the precise reason.
struct Transfer {
  CURL* handle = nullptr;
  const Options* options = nullptr;
  std::string body;
  bool too_large = false;
  bool failing_status = false;
  bool too_slow = false;
  bool refused_by_sink = false;
  bool not_kept = false;
  std::size_t received = 0;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

bool success_status(long status) {
  return status >= 200 && status <= 299;
}

std::size_t keep(Transfer& transfer, char* data, std::size_t length) {
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  // A failing answer's body is of no use: stop reading it, the status is enough.
  if (!success_status(status)) {
    transfer.failing_status = true;
    return 0;
  }
  // received never exceeds the cap, so the subtraction cannot wrap, while a sum could overflow.
  // With a cap of 100 and 90 received, 10 more bytes pass and 11 are refused.
  if (length > transfer.options->max_body_bytes - transfer.received) {
    transfer.too_large = true;
    return 0;
  }
  transfer.received += length;
  if (transfer.options->sink) {
    bool kept = false;
    // An exception from the sink counts as a refusal here; let through, it would be reported by
    // receive as a lack of memory.
    try {
      kept = transfer.options->sink(std::string_view(data, length));
    } catch (...) {
      kept = false;
    }
    if (kept) return length;
    transfer.refused_by_sink = true;
    return 0;
  }
  // One allocation of the announced size (already checked against the cap) keeps a large
  // package from being copied while the buffer grows.
  if (transfer.body.empty()) {
    // Stays negative when the server announces no length, and the buffer then grows as bytes
    // arrive. The sign is tested before the cast to unsigned.
    curl_off_t announced = -1;
    if (curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && static_cast<std::uint64_t>(announced) <= transfer.options->max_body_bytes) {
      transfer.body.reserve(static_cast<std::size_t>(announced));
    }
  }
  transfer.body.append(data, length);
  return length;
}

// libcurl's callbacks: nothing may unwind through its C frames. Bytes that cannot be kept end
// the transfer.
std::size_t receive(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  try {
    return keep(transfer, data, size * count);
  } catch (...) {
    transfer.not_kept = true;
    return 0;
  }
}

int progress(void* user, curl_off_t announced, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto& transfer = *static_cast<Transfer*>(user);
  const auto* cancel = transfer.options->cancel;
  // Any value but 0 makes libcurl abort. Cancelling sets no flag, so get returns libcurl's own
  // error text for it.
  if (cancel != nullptr && cancel->load()) return 1;
  if (transfer.options->min_average_bytes_per_second != 0) {
    // The announced size is 0 until known, and the time allowed is then worked out for the largest
    // body permitted.
    const auto length =
        announced > 0 ? static_cast<std::size_t>(announced) : transfer.options->max_body_bytes;
    if (std::chrono::steady_clock::now() - transfer.start > total_time_allowed(*transfer.options, length)) {
      transfer.too_slow = true;
      return 1;
    }
  }
  return 0;
}

void initialise_once() {
  static std::once_flag once;
  // Several threads may make the first request together; call_once lets one initialise while the
  // others wait.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HandleDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

}  // namespace

Result<Response> get(const Request& request, const Options& options) {
  initialise_once();
  std::unique_ptr<CURL, HandleDeleter> handle(curl_easy_init());
  if (!handle) return Error{"the HTTP client could not start"};

  Transfer transfer;
  transfer.handle = handle.get();
  transfer.options = &options;

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    std::string line = name;
    line.append(": ").append(value);
    // On failure the old list is untouched and still owned by headers, so returning frees it.
    curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
    if (appended == nullptr) return Error{"out of memory"};
    // The appended list contains the old one, so ownership is given up first; reset alone would
    // free nodes still in use.
    static_cast<void>(headers.release());
    headers.reset(appended);
  }

  CURL* const h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // Redirects have their own protocol list, so an answer pointing to plain http ends in an error
  // instead of being followed.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.max_redirects);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.extra_trusted_certificate.empty()) {
    // The bundle is replaced by the test certificate; the system's authorities still come
    // from the certificate directory.
    curl_easy_setopt(h, CURLOPT_CAINFO, options.extra_trusted_certificate.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
  // other threads run.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
  // A cap that grows with the announced size is checked as the transfer goes (progress).
  if (options.min_average_bytes_per_second == 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(options.total_timeout.count()));
  // Refuses a body whose announced size is over the cap before reading it; keep counts the bytes
  // when no size was announced.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receive);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  // libcurl calls the progress function only when this is 0; without it neither cancelling nor the
  // average speed rule would work.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  const CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

  // Tested before the curl code, since keep stops a failing answer by causing a write error. A 404
  // with a body thus still returns a Response with status 404 and an empty body, not an Error.
  if (transfer.failing_status || (code == CURLE_OK && !success_status(status))) {
    return Response{status, {}};
  }
  if (transfer.not_kept) return Error{"the answer could not be kept in memory"};
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return Error{"the answer is larger than allowed"};
  }
  if (transfer.too_slow) return Error{"the transfer took longer than allowed"};
  if (transfer.refused_by_sink) return Error{"the answer could not be stored"};
  // Comes after the flags, whose messages say more than the general text for the same code.
  if (code != CURLE_OK) return Error{curl_easy_strerror(code)};
  return Response{status, std::move(transfer.body)};
}

}  // namespace taluvex::http
