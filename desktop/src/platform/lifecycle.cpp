/*
 * Runs tasks on worker threads and settles the questions they wait on when the shell ends. One
 * mutex guards the question list and the ending flag, so a question is either listed in time to be
 * refused or refused by ask() itself. end() refuses first, since a worker still waiting for its
 * answer could not be joined.
 */
#include "platform/lifecycle.hpp"

namespace taluvex::platform {

void Workers::spawn(std::function<void()> task, std::function<void()> stop) {
  workers_.push_back({std::thread([task = std::move(task)] { or_nothing(task); }), std::move(stop)});
}

bool Workers::ask(const std::shared_ptr<Answer>& answer) {
  {
    const std::lock_guard lock(questions_mutex_);
    if (!ending_) {
      std::erase_if(questions_, [](const std::weak_ptr<Answer>& waiting) { return waiting.expired(); });
      questions_.push_back(answer);
      return true;
    }
  }
  answer->give(false);
  return false;
}

bool Workers::withdraw(const std::shared_ptr<Answer>& answer) {
  const std::lock_guard lock(questions_mutex_);
  if (ending_) return false;
  std::erase_if(questions_, [&answer](const std::weak_ptr<Answer>& waiting) {
    return waiting.expired() || waiting.lock() == answer;
  });
  return true;
}

void Workers::refuse_questions() noexcept {
  const std::lock_guard lock(questions_mutex_);
  ending_ = true;
  for (const auto& waiting : questions_) {
    if (const auto answer = waiting.lock()) answer->give(false);
  }
  questions_.clear();
}

void Workers::end() noexcept {
  refuse_questions();
  for (Worker& worker : workers_) {
    or_nothing([&worker] {
      if (worker.stop) worker.stop();
    });
  }
  // A second pass, so that the workers have all been told to stop before the first join blocks.
  for (Worker& worker : workers_) {
    or_nothing([&worker] {
      if (worker.thread.joinable()) worker.thread.join();
    });
  }
  workers_.clear();
}

}  // namespace taluvex::platform
