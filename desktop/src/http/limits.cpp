/*
 * Computes the cap the watchdog puts on a whole transfer; the division drops any fraction of a
 * second.
 */
#include "http/http_client.hpp"

namespace taluvex::http {

std::chrono::seconds total_time_allowed(const Options& options, std::size_t length) {
  if (options.min_average_bytes_per_second == 0) return options.total_timeout;
  return options.total_timeout + std::chrono::seconds(length / options.min_average_bytes_per_second);
}

}  // namespace taluvex::http
