// A later launch's command line through the running instance's own socket, against the real
// listener on a real socket, with the default main context run as the instance's loop would.
#include "platform/linux/later_launches.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/instance.hpp"
#include "platform/linux/registration.hpp"

namespace gio = taluvex::platform::gio;

namespace {

// NOLINTBEGIN(concurrency-mt-unsafe): the environment changes only while no launch thread runs.

constexpr const char* identifier = "com.taluvex.essai";

struct Received {
  std::vector<std::string> arguments;
  std::string startup_id;
  std::string folder;
};

class LaterLaunches : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/taluvex-later-launches-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    runtime_ = pattern;
    setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + runtime_ + "/bus-of-this-test").c_str(), 1);
    unsetenv("DESKTOP_STARTUP_ID");
    application_ = gio::new_instance(identifier);
    g_signal_connect_data(application_, "command-line", G_CALLBACK(&LaterLaunches::on_command_line), this,
                          nullptr, static_cast<GConnectFlags>(0));
  }

  void TearDown() override {
    running_.reset();
    // Lets the reads the listener cancelled end.
    while (g_main_context_iteration(nullptr, FALSE) != FALSE) {
    }
    g_object_unref(application_);
    std::filesystem::remove_all(runtime_);
  }

  static gint on_command_line(GApplication*, GApplicationCommandLine* command_line, LaterLaunches* test) {
    const char* folder = g_application_command_line_get_cwd(command_line);
    test->received_.push_back(Received{gio::received_arguments(command_line),
                                       gio::startup_id(command_line, "desktop-startup-id"),
                                       folder != nullptr ? folder : ""});
    return 0;
  }

  // A later launch with these arguments, run while the main context turns as the instance's
  // loop would; what it returned.
  bool later_launch(std::vector<std::string> items,
                    std::chrono::milliseconds time_given = std::chrono::seconds(10)) {
    std::vector<char*> argv;
    argv.reserve(items.size());
    for (std::string& item : items) argv.push_back(item.data());
    const gio::GlibArguments arguments(static_cast<int>(argv.size()), argv.data());
    const gint64 end =
        g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(time_given).count();
    std::atomic<bool> finished = false;
    bool handed = false;
    std::thread launch([&] {
      handed = gio::hand_over_directly(identifier, arguments, end);
      finished = true;
    });
    turn_until([&] { return finished.load(); });
    launch.join();
    return handed;
  }

  template <typename Condition>
  static void turn_until(Condition condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition() && std::chrono::steady_clock::now() < limit) g_main_context_iteration(nullptr, FALSE);
  }

  [[nodiscard]] std::string socket_path() const {
    gchar* path = gio::later_launch_socket_path(identifier);
    std::string result = path != nullptr ? path : "";
    g_free(path);
    return result;
  }

  [[nodiscard]] sockaddr_un socket_address() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_path().copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
  }

  // A raw connection to the instance's socket.
  [[nodiscard]] int connect_raw() const {
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socket_address();
    EXPECT_EQ(connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return descriptor;
  }

  // The socket file an instance that ended without removing it leaves: nobody listens there.
  void leave_socket_behind() const {
    const int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socket_address();
    ASSERT_EQ(bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    close(descriptor);
  }

  std::string runtime_;
  GApplication* application_ = nullptr;
  std::optional<gio::LaterLaunchListener> running_;
  std::vector<Received> received_;
};

TEST_F(LaterLaunches, CommandLineArrivesAsGivenWithTheStartupIdAndFolder) {
  gio::LaterLaunchListener listener(application_);
  ASSERT_TRUE(listener.listening());
  setenv("DESKTOP_STARTUP_ID", "lanceur-42_TIME1234", 1);
  const std::vector<std::string> items = {"/usr/bin/taluvex-mac",
                                          "taluvex://auth/callback?code=abc&x=%20",
                                          "deux mots",
                                          "--zoom=2",
                                          "\xff\xfe",
                                          ""};
  EXPECT_TRUE(later_launch(items));
  ASSERT_EQ(received_.size(), 1U);
  EXPECT_EQ(received_[0].arguments, items);
  EXPECT_EQ(received_[0].startup_id, "lanceur-42_TIME1234");
  EXPECT_EQ(received_[0].folder, std::filesystem::current_path().string());

  // Each launch is heard, one after the other.
  unsetenv("DESKTOP_STARTUP_ID");
  EXPECT_TRUE(later_launch({"/usr/bin/taluvex-mac"}));
  ASSERT_EQ(received_.size(), 2U);
  EXPECT_EQ(received_[1].arguments, std::vector<std::string>{"/usr/bin/taluvex-mac"});
  EXPECT_EQ(received_[1].startup_id, "");
}

TEST_F(LaterLaunches, WithoutAListeningInstanceOfThisSessionTheBusDecides) {
  const struct {
    const char* what;
    std::function<void()> arrange;
  } cases[] = {
      {"no socket", [] {}},
      {"the socket of an instance that ended", [this] { leave_socket_behind(); }},
      {"another session's instance",
       [this] {
         running_.emplace(application_);
         setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/another/bus", 1);
       }},
      {"a runtime folder others may enter", [this] { chmod(runtime_.c_str(), 0755); }},
      {"no runtime folder", [] { unsetenv("XDG_RUNTIME_DIR"); }},
      {"no bus address to name the socket by", [] { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    TearDown();
    SetUp();
    each.arrange();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(later_launch({"taluvex-mac", "taluvex://compte"}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_TRUE(received_.empty());
  }
}

TEST_F(LaterLaunches, WhatIsNotACommandLineIsDroppedAndTheListenerGoesOn) {
  gio::LaterLaunchListener listener(application_);
  ASSERT_TRUE(listener.listening());
  const auto header = [](guint32 size) {
    return std::string{static_cast<char>(size & 0xFFU), static_cast<char>((size >> 8U) & 0xFFU),
                       static_cast<char>((size >> 16U) & 0xFFU), static_cast<char>(size >> 24U)};
  };
  const struct {
    const char* what;
    std::string bytes;
  } messages[] = {
      {"an empty message", header(0)},
      {"a message over the limit", header(gio::largest_command_line_message + 1)},
      {"a message cut short", header(100) + std::string(40, 'a')},
      {"bytes that are not a command line", header(24) + std::string(24, '\xff')},
      {"half a length", std::string("\x10\x00", 2)},
  };
  // A sender that says nothing keeps its connection, and holds no one else up.
  const int quiet = connect_raw();
  for (const auto& message : messages) {
    SCOPED_TRACE(message.what);
    const int descriptor = connect_raw();
    ASSERT_EQ(send(descriptor, message.bytes.data(), message.bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(message.bytes.size()));
    shutdown(descriptor, SHUT_WR);
    // The instance closes the connection without an answer.
    std::atomic<bool> closed = false;
    char answer = 0;
    std::thread reader([&] { closed = read(descriptor, &answer, 1) == 0; });
    turn_until([&] { return closed.load(); });
    if (!closed) shutdown(descriptor, SHUT_RDWR);
    reader.join();
    EXPECT_TRUE(closed);
    close(descriptor);
    EXPECT_TRUE(received_.empty());
  }
  EXPECT_TRUE(later_launch({"taluvex-mac", "taluvex://apres"}));
  ASSERT_EQ(received_.size(), 1U);
  EXPECT_EQ(received_[0].arguments, (std::vector<std::string>{"taluvex-mac", "taluvex://apres"}));
  close(quiet);
}

TEST_F(LaterLaunches, AStuckInstanceHoldsALaterLaunchOnlyUntilItsTimeIsUp) {
  const gio::LaterLaunchListener listener(application_);
  // The main context never turns: the instance takes the connection but never answers.
  std::vector<char*> argv = {const_cast<char*>("taluvex-mac")};
  const gio::GlibArguments arguments(1, argv.data());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(gio::hand_over_directly(identifier, arguments, g_get_monotonic_time() + 300'000));
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(3));
}

TEST_F(LaterLaunches, TheListenerReplacesALeftSocketAndRemovesOnlyItsOwn) {
  const std::string path = socket_path();
  leave_socket_behind();
  {
    const gio::LaterLaunchListener listener(application_);
    ASSERT_TRUE(listener.listening());
    EXPECT_TRUE(later_launch({"taluvex-mac"}));
    EXPECT_EQ(received_.size(), 1U);
  }
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));

  std::optional<gio::LaterLaunchListener> listener(std::in_place, application_);
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);  // another instance's, say
  listener.reset();
  EXPECT_TRUE(std::filesystem::is_directory(path));
}

// NOLINTEND(concurrency-mt-unsafe)

}  // namespace
