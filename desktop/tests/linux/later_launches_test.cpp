// Later launches on a private session bus of the test's own: the running instance registered as
// the launcher registers it, its limits on what a later launch may hand over, and the launcher
// itself against a bus that never answers.
#include "platform/session_bus/later_launches.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/launcher/instance.hpp"
#include "platform/session_bus/registration.hpp"

extern char** environ;
extern "C" GApplication* taluvex_register_instance(const char* identifier, int count, char** values,
                                                   gint64 end);

namespace gio = taluvex::platform::gio;

namespace {

// NOLINTBEGIN(concurrency-mt-unsafe): the environment changes only while no other thread runs.

struct Received {
  std::vector<std::string> arguments;
  std::string startup_id;
  std::string folder;
};

// A process started with posix_spawn, its standard output readable; killed with its owner.
class Child {
 public:
  explicit Child(const std::vector<std::string>& command, const char* error_file = "/dev/null",
                 char** environment = environ) {
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& item : command) argv.push_back(const_cast<char*>(item.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, error_file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environment) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    output_ = out[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      wait();
    }
    if (output_ >= 0) close(output_);
  }

  std::string line() const {
    std::string text;
    char character = 0;
    while (read(output_, &character, 1) == 1 && character != '\n') text += character;
    return text;
  }

  int wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
    }
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  int status_ = -1;
};

// One bus for the test program, from its first use to its end.
const std::string& test_bus() {
  static Child bus({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
  static const std::string address = bus.line();
  return address;
}

class LaterLaunches : public ::testing::Test {
 protected:
  void TearDown() override {
    if (application_ != nullptr) g_object_unref(application_);
  }

  // The first instance, registered on the test's bus as the launcher registers it, under an
  // identifier of the test's own.
  void register_first_instance(const char* name) {
    identifier_ = std::string("com.taluvex.essai.") + name;
    object_path_ = "/com/taluvex/essai/" + std::string(name);
    ASSERT_FALSE(test_bus().empty());
    setenv("DBUS_SESSION_BUS_ADDRESS", test_bus().c_str(), 1);
    std::vector<char*> argv = {const_cast<char*>("taluvex-mac")};
    const gio::GlibArguments arguments(1, argv.data());
    application_ = taluvex_register_instance(identifier_.c_str(), arguments.count(), arguments.values(),
                                             g_get_monotonic_time() + gio::hand_over_time);
    ASSERT_NE(application_, nullptr);
    // The bus ends with the test program, which must not end the program first.
    g_dbus_connection_set_exit_on_close(g_application_get_dbus_connection(application_), FALSE);
    g_signal_connect_data(application_, "command-line", G_CALLBACK(&LaterLaunches::on_command_line), this,
                          nullptr, static_cast<GConnectFlags>(0));
  }

  static gint on_command_line(GApplication*, GApplicationCommandLine* command_line, LaterLaunches* test) {
    const char* folder = g_application_command_line_get_cwd(command_line);
    test->received_.push_back(Received{gio::received_arguments(command_line),
                                       gio::startup_id(command_line, "desktop-startup-id"),
                                       folder != nullptr ? folder : ""});
    return 0;
  }

  // A later launch's call, as GIO's hand-over makes it (the program, "--", its arguments; the
  // folder and the startup id), from a connection of its own while the main context turns as the
  // instance's loop would. "answered", or the error the instance answered with.
  std::string hand_over(const std::vector<std::string>& launch_arguments, const std::string& startup = "",
                        const char* startup_key = "desktop-startup-id") {
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE_BYTESTRING_ARRAY);
    g_variant_builder_add_value(&items, g_variant_new_bytestring("/usr/bin/taluvex-mac"));
    g_variant_builder_add_value(&items, g_variant_new_bytestring("--"));
    for (const std::string& item : launch_arguments)
      g_variant_builder_add_value(&items, g_variant_new_bytestring(item.c_str()));
    GVariantBuilder platform_data;
    g_variant_builder_init(&platform_data, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&platform_data, "{sv}", "cwd", g_variant_new_bytestring("/un/dossier"));
    if (!startup.empty())
      g_variant_builder_add(&platform_data, "{sv}", startup_key, g_variant_new_string(startup.c_str()));
    GVariant* parameters = g_variant_ref_sink(
        g_variant_new("(oaaya{sv})", "/org/gtk/Application/CommandLine", &items, &platform_data));
    std::atomic<bool> finished = false;
    std::string outcome = "no connection";
    std::thread launch([&] {
      GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
          test_bus().c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      if (connection != nullptr) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            connection, identifier_.c_str(), object_path_.c_str(), "org.gtk.Application", "CommandLine",
            parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, &error);
        if (reply != nullptr) {
          outcome = "answered";
          g_variant_unref(reply);
        } else {
          gchar* name = g_dbus_error_get_remote_error(error);
          outcome = name != nullptr ? name : error->message;
          g_free(name);
          g_clear_error(&error);
        }
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
      }
      finished = true;
    });
    while (!finished) g_main_context_iteration(nullptr, FALSE);
    launch.join();
    g_variant_unref(parameters);
    return outcome;
  }

  std::string identifier_;
  std::string object_path_;
  GApplication* application_ = nullptr;
  std::vector<Received> received_;
};

TEST_F(LaterLaunches, CommandLineArrivesAsGivenWithTheStartupIdAndFolder) {
  register_first_instance("arrivee");
  const std::vector<std::string> items = {"taluvex://auth/callback?code=abc&x=%20", "deux mots", "--zoom=2",
                                          "\xff\xfe", ""};
  EXPECT_EQ(hand_over(items, "lanceur-42_TIME1234"), "answered");
  ASSERT_EQ(received_.size(), 1U);
  std::vector<std::string> expected = {"/usr/bin/taluvex-mac"};
  expected.insert(expected.end(), items.begin(), items.end());
  EXPECT_EQ(received_[0].arguments, expected);
  EXPECT_EQ(received_[0].startup_id, "lanceur-42_TIME1234");
  EXPECT_EQ(received_[0].folder, "/un/dossier");
}

// Any process of the session may call the running instance: what no real launch would send is
// answered with an error from the bus's own thread, so it never reaches the main loop (nor the
// command-line signal), and the instance goes on.
TEST_F(LaterLaunches, WhatNoLaunchWouldSendIsRefusedBeforeTheMainLoop) {
  register_first_instance("limites");
  const struct {
    const char* what;
    std::vector<std::string> arguments;
    std::string startup;
    const char* key;
    bool accepted;
  } cases[] = {
      {"16 arguments", std::vector<std::string>(16, "x"), "", "desktop-startup-id", true},
      {"17 arguments", std::vector<std::string>(17, "x"), "", "desktop-startup-id", false},
      {"800,000 empty arguments", std::vector<std::string>(800'000), "", "desktop-startup-id", false},
      {"a startup id of 256 bytes", {}, std::string(256, 'i'), "desktop-startup-id", true},
      {"a startup id of 257 bytes", {}, std::string(257, 'i'), "desktop-startup-id", false},
      {"an activation token of 257 bytes", {}, std::string(257, 't'), "activation-token", false},
      {"a link of 60 KiB", {"taluvex://page?" + std::string(60 << 10, 'a')}, "", "desktop-startup-id", true},
      {"a link of 3 MiB",
       {"taluvex://xn--caf-dma.example/" + std::string(3 << 20, 'a')},
       "",
       "desktop-startup-id",
       false},
  };
  std::size_t expected = 0;
  for (const auto& each : cases) {
    SCOPED_TRACE(each.what);
    EXPECT_EQ(hand_over(each.arguments, each.startup, each.key),
              each.accepted ? "answered" : "org.freedesktop.DBus.Error.LimitsExceeded");
    expected += each.accepted ? 1 : 0;
    EXPECT_EQ(received_.size(), expected);
  }
  EXPECT_EQ(hand_over({"taluvex://apres"}), "answered");
  ASSERT_EQ(received_.size(), expected + 1);
  EXPECT_EQ(received_.back().arguments,
            (std::vector<std::string>{"/usr/bin/taluvex-mac", "taluvex://apres"}));
}

#ifdef TALUVEX_LAUNCHER
// A session bus that takes the connection and never answers: the launch cannot know whether it is
// the first, says so and ends as a failure once the hand-over's time is up.
TEST(Launcher, ABusThatNeverAnswersIsAStartFailure) {
  char folder[] = "/tmp/taluvex-silent-bus-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/bus";
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  std::string bus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + path;
  std::string home = "HOME=" + std::string(folder);
  std::vector<char*> environment = {bus.data(), home.data(), nullptr};
  const std::string errors = std::string(folder) + "/errors";
  const auto started = std::chrono::steady_clock::now();
  Child launch({TALUVEX_LAUNCHER, "taluvex://compte"}, errors.c_str(), environment.data());
  const int status = launch.wait();
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_NE(status, 0);
  EXPECT_GE(waited, std::chrono::seconds(10));
  std::string said;
  if (FILE* file = std::fopen(errors.c_str(), "r")) {
    char buffer[512];
    said.assign(buffer, std::fread(buffer, 1, sizeof buffer, file));
    std::fclose(file);
  }
  EXPECT_EQ(said, "Taluvex n'a pas pu démarrer: the session bus did not answer\n");
  close(listener);
  std::filesystem::remove_all(folder);
}
#endif

// NOLINTEND(concurrency-mt-unsafe)

}  // namespace
