// The limits a transfer must keep, watched from a thread of its own, since the calls that wait
// on the network cannot watch themselves: both HTTP clients stop their blocked calls through it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/result.hpp"
#include "http/http_client.hpp"

namespace taluvex::http {

class TransferWatchdog {
 public:
  using Clock = std::chrono::steady_clock;

  // `stop` runs once, on the watchdog's thread, when the caller cancels, a connection is not
  // made in time, fewer than the allowed bytes arrive in a period, or the whole transfer
  // (counted from `start`) takes too long; it must make the blocked calls return.
  TransferWatchdog(const Options& options, Clock::time_point start, std::function<void()> stop);
  TransferWatchdog(const TransferWatchdog&) = delete;
  TransferWatchdog& operator=(const TransferWatchdog&) = delete;
  ~TransferWatchdog();

  // Between the two, the connection time-out applies (a client whose system applies its own
  // never calls them).
  void connecting();
  void connected() { connected_ = true; }
  void received(std::size_t bytes) { received_ += bytes; }
  void announced(std::size_t length) { announced_ = length; }

  // Why the transfer was stopped, if it was.
  std::optional<Error> error() const;

 private:
  enum class Stop { none, cancelled, connect_timeout, too_slow, too_long };

  void watch();

  const Options& options_;
  Clock::time_point start_;
  std::function<void()> stop_transfer_;
  std::atomic<Clock::rep> connecting_since_{0};
  std::atomic<bool> connected_{true};
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::size_t> announced_;
  std::atomic<Stop> stop_{Stop::none};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool finished_ = false;
  std::thread thread_;
};

}  // namespace taluvex::http
