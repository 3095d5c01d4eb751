// What every shell does alike around its event loop: the workers it runs for the program and
// the questions they wait on, and its windows by label. The shells differ only in their
// toolkits; the order of the end is this one for both.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/shell_support.hpp"

namespace taluvex::platform {

// The program's tasks on worker threads, and the questions they wait on. None outlives the
// shell: `end` refuses every question still waiting (and those asked later), calls each
// worker's stop, then waits for each worker to return.
class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  ~Workers() { end(); }

  // On the event loop's thread. A task's failure ends its thread quietly.
  void spawn(std::function<void()> task, std::function<void()> stop);

  // A question about to be shown: false when the shell is ending, and the asker is answered
  // with a refusal at once. Callable from any thread.
  bool ask(const std::shared_ptr<Answer>& answer);

  // A request that answers for itself once it runs (the exit clean-up, whose closing of the
  // windows ends the application): nothing refuses it from now on. False when it was refused
  // already, and must not run.
  bool withdraw(const std::shared_ptr<Answer>& answer);

  // From the moment the application decides to end: the questions waiting are refused and no
  // other is asked, so that a dialog which the ending closes cannot be taken for a yes.
  void refuse_questions() noexcept;

  // Idempotent; on the event loop's thread, once the loop has ended.
  void end() noexcept;

 private:
  struct Worker {
    std::thread thread;
    std::function<void()> stop;
  };
  std::vector<Worker> workers_;
  std::mutex questions_mutex_;
  std::vector<std::weak_ptr<Answer>> questions_;  // guarded by questions_mutex_
  bool ending_ = false;                           // guarded by questions_mutex_
};

// The open windows in the order they opened, and those closed whose objects must outlive the
// event that closed them, until the shell goes.
template <typename Window>
class WindowRegistry {
 public:
  Window& add(std::unique_ptr<Window> window) {
    open_.push_back(std::move(window));
    return *open_.back();
  }
  Window* find(std::string_view label) const {
    const auto found = std::find_if(open_.begin(), open_.end(),
                                    [label](const auto& window) { return window->label() == label; });
    return found == open_.end() ? nullptr : found->get();
  }
  // The window opened first, while it is open: the parent of dialogs.
  Window* first() const { return open_.empty() ? nullptr : open_.front().get(); }
  // Kept until `clear`: the caller may still be inside one of its methods.
  void closed(const Window& window) {
    const auto found = std::find_if(open_.begin(), open_.end(),
                                    [&window](const auto& open) { return open.get() == &window; });
    if (found == open_.end()) return;
    closed_.push_back(std::move(*found));
    open_.erase(found);
  }
  bool empty() const { return open_.empty(); }
  const std::vector<std::unique_ptr<Window>>& open() const { return open_; }
  void clear() {
    open_.clear();
    closed_.clear();
  }

 private:
  std::vector<std::unique_ptr<Window>> open_;
  std::vector<std::unique_ptr<Window>> closed_;
};

}  // namespace taluvex::platform
