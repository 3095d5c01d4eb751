// What both shells share around their event loops: the workers' end, the placement of a new
// window, the local origin's answer when the program cannot answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/lifecycle.hpp"
#include "platform/platform.hpp"
#include "platform/window_placement.hpp"

namespace taluvex::platform {
namespace {

using namespace std::chrono_literals;

// A worker waiting on a question when the shell ends: refused, then stopped, then joined; and
// a question asked after the end is refused at once.
TEST(Workers, EndRefusesQuestionsThenStopsThenJoins) {
  std::vector<std::string> events;
  std::mutex events_mutex;
  const auto note = [&](const std::string& event) {
    const std::lock_guard lock(events_mutex);
    events.push_back(event);
  };
  std::atomic<bool> asked = false;
  std::atomic<bool> stop = false;
  auto workers = std::make_unique<Workers>();
  auto answer = std::make_shared<Answer>();
  workers->spawn(
      [&] {
        EXPECT_TRUE(workers->ask(answer));
        asked = true;
        note(answer->wait() ? "accepted" : "refused");
        while (!stop) std::this_thread::sleep_for(1ms);
        note("returned");
      },
      [&] {
        note("stop");
        stop = true;
      });
  while (!asked) std::this_thread::sleep_for(1ms);
  workers->end();
  // Joined: the task's events are all in before `end` returns; it returned after its stop.
  ASSERT_EQ(events.size(), 3U);
  EXPECT_NE(std::find(events.begin(), events.end(), "refused"), events.end());
  EXPECT_LT(std::find(events.begin(), events.end(), "stop"),
            std::find(events.begin(), events.end(), "returned"));

  auto late = std::make_shared<Answer>();
  EXPECT_FALSE(workers->ask(late));
  EXPECT_FALSE(late->wait());
  workers.reset();  // a second end does nothing
}

// The exit clean-up answers for itself: the end of the application that its closing of the
// windows decides refuses the other questions, not it; once refused, it is not to run.
TEST(Workers, AWithdrawnQuestionIsNotRefusedByTheEnd) {
  Workers workers;
  auto clean_up = std::make_shared<Answer>();
  auto other = std::make_shared<Answer>();
  ASSERT_TRUE(workers.ask(clean_up));
  ASSERT_TRUE(workers.ask(other));
  EXPECT_TRUE(workers.withdraw(clean_up));
  workers.refuse_questions();
  EXPECT_FALSE(other->wait());
  clean_up->give(true);
  EXPECT_TRUE(clean_up->wait());

  auto late = std::make_shared<Answer>();
  EXPECT_FALSE(workers.ask(late));
  EXPECT_FALSE(workers.withdraw(late));
  EXPECT_FALSE(late->wait());
}

TEST(Workers, ATaskThatThrowsEndsQuietly) {
  Workers workers;
  workers.spawn([] { throw std::runtime_error("failed"); }, nullptr);
  workers.end();
}

TEST(WindowRegistry, FindsByLabelAndKeepsClosedWindowsUntilCleared) {
  struct Window {
    std::string name;
    const std::string& label() const { return name; }
  };
  WindowRegistry<Window> windows;
  Window& main = windows.add(std::make_unique<Window>(Window{"main"}));
  windows.add(std::make_unique<Window>(Window{"other"}));
  EXPECT_EQ(windows.find("main"), &main);
  EXPECT_EQ(windows.first(), &main);
  windows.closed(main);
  EXPECT_EQ(windows.find("main"), nullptr);
  EXPECT_EQ(main.label(), "main");  // still alive for whoever closed it
  EXPECT_EQ(windows.first()->label(), "other");
  windows.closed(*windows.first());
  EXPECT_TRUE(windows.empty());
  EXPECT_EQ(windows.first(), nullptr);
}

TEST(PlaceWindow, ShrinksToTheWorkAreaNeverBelowTheMinimumAndCentres) {
  struct Case {
    const char* name = nullptr;
    Size wished, minimum;
    Rectangle work_area, expected;
  };
  const Size minimum{400, 620};
  const Case cases[] = {
      {"fits: centred", {1296, 939}, minimum, {0, 0, 1920, 1040}, {312, 50, 1296, 939}},
      {"work area beside the taskbar", {1296, 939}, minimum, {60, 0, 1860, 1080}, {342, 70, 1296, 939}},
      {"second monitor at negative coordinates",
       {1296, 939},
       minimum,
       {-1920, 0, 1920, 1040},
       {-1608, 50, 1296, 939}},
      {"1366x768 laptop: shrunk to the work area",
       {1296, 939},
       minimum,
       {0, 0, 1366, 728},
       {35, 0, 1296, 728}},
      {"150 % on 1920x1080: both sides shrunk",
       {1940, 1404},
       {600, 930},
       {0, 0, 1280, 680},
       {0, 0, 1280, 930}},
      {"exactly the work area", {1280, 720}, minimum, {10, 20, 1280, 720}, {10, 20, 1280, 720}},
      {"smaller than the minimum: the minimum, from the edge",
       {1296, 939},
       minimum,
       {0, 0, 380, 500},
       {0, 0, 400, 620}},
  };
  for (const Case& one : cases) {
    EXPECT_EQ(place_window(one.wished, one.minimum, one.work_area), one.expected) << one.name;
  }
}

TEST(LocalErrorResponse, IsAPlainTextAnswerOfTheOrigin) {
  const LocalResponse response = local_error_response("http://taluvex.localhost", "the asset is damaged");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.headers, (std::vector<std::pair<std::string, std::string>>{
                                  {"Access-Control-Allow-Origin", "http://taluvex.localhost"},
                                  {"Content-Type", "text/plain"}}));
  EXPECT_EQ(response.body, "the asset is damaged");
}

}  // namespace
}  // namespace taluvex::platform
