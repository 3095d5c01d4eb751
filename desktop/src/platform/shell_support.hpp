// What every shell needs around the toolkit's or the engine's callbacks: no exception crosses
// into their C frames, and a worker can wait for an answer given on the event loop's thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace taluvex::platform {

// Runs program code inside a callback of the toolkit or the engine: a failure gives
// `fallback`, the callback's safe answer.
template <typename Result, typename Function>
Result or_fallback(Result fallback, Function&& function) noexcept {
  try {
    return std::forward<Function>(function)();
  } catch (...) {
    return fallback;
  }
}

template <typename Function>
void or_nothing(Function&& function) noexcept {
  try {
    std::forward<Function>(function)();
  } catch (...) {
  }
}

// A yes or no given once, from any thread; later gives are ignored.
class Answer {
 public:
  void give(bool value) {
    {
      const std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
      accepted_ = value;
    }
    given_.notify_all();
  }

  // Blocks until the answer is given.
  bool wait() {
    std::unique_lock lock(mutex_);
    given_.wait(lock, [this] { return done_; });
    return accepted_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable given_;
  bool done_ = false;
  bool accepted_ = false;
};

// Whatever happens to a request posted to the event loop (dropped at the end of the loop,
// failed), the waiting worker is answered: by the destruction of the last owner on the loop's
// side, with a refusal.
struct RefuseUnlessAnswered {
  explicit RefuseUnlessAnswered(std::shared_ptr<Answer> given) : answer(std::move(given)) {}
  RefuseUnlessAnswered(const RefuseUnlessAnswered&) = delete;
  RefuseUnlessAnswered& operator=(const RefuseUnlessAnswered&) = delete;
  ~RefuseUnlessAnswered() { answer->give(false); }
  std::shared_ptr<Answer> answer;
};

}  // namespace taluvex::platform
