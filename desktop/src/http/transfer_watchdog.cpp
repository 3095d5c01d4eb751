/*
 * Runs a thread beside a transfer that checks the cancel flag and the time and speed limits about
 * every 20 ms; at the first breach it records the reason, calls the stop callback once and ends.
 * The transferring thread reports its progress, then asks error() whether a failed call was really
 * a stop. Destruction wakes and joins the thread.
 */
#include "http/transfer_watchdog.hpp"

#include <algorithm>
#include <utility>

namespace taluvex::http {

TransferWatchdog::TransferWatchdog(const Options& options, Clock::time_point start,
                                   std::function<void()> stop)
    : options_(options), start_(start), stop_transfer_(std::move(stop)), announced_(options.max_body_bytes) {
  thread_ = std::thread([this] { watch(); });
}

TransferWatchdog::~TransferWatchdog() {
  {
    const std::lock_guard lock(mutex_);
    finished_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TransferWatchdog::connecting() {
  // Restarts the connect limit for each hop, while the whole-transfer cap still counts from
  // start_.
  connecting_since_ = Clock::now().time_since_epoch().count();
  connected_ = false;
}

std::optional<Error> TransferWatchdog::error() const {
  switch (stop_.load()) {
    case Stop::cancelled:
      return Error{"cancelled"};
    case Stop::connect_timeout:
      return Error{"the server did not answer in time"};
    case Stop::too_slow:
      return Error{"the transfer is too slow"};
    case Stop::too_long:
      return Error{"the transfer took longer than allowed"};
    case Stop::none:
      break;
  }
  return std::nullopt;
}

void TransferWatchdog::watch() {
  auto period_start = Clock::now();
  std::uint64_t period_bytes = 0;
  // With the defaults, 100 bytes a second over 60 seconds, each period must bring 6000 bytes; a
  // zero or negative speed turns the check off.
  const auto minimum = static_cast<std::uint64_t>(std::max(options_.low_speed_bytes, 0L)) *
                       static_cast<std::uint64_t>(options_.low_speed_time.count());
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return finished_; })) {
    const auto now = Clock::now();
    const Clock::time_point connecting_since{Clock::duration(connecting_since_.load())};
    Stop stop = Stop::none;
    if (options_.cancel != nullptr && options_.cancel->load()) {
      stop = Stop::cancelled;
    } else if (!connected_ && options_.connect_timeout.count() > 0 &&
               now - connecting_since >= options_.connect_timeout) {
      stop = Stop::connect_timeout;
    } else if (const auto allowed = total_time_allowed(options_, announced_.load());
               allowed.count() > 0 && now - start_ >= allowed) {
      stop = Stop::too_long;
    } else if (minimum > 0 && now - period_start >= options_.low_speed_time) {
      const std::uint64_t total = received_.load();
      if (total - period_bytes < minimum) stop = Stop::too_slow;
      period_start = now;
      period_bytes = total;
    }
    if (stop != Stop::none) {
      // Stored before the callback, so that the call it aborts finds the reason in error().
      stop_ = stop;
      stop_transfer_();
      return;
    }
  }
}

}  // namespace taluvex::http
