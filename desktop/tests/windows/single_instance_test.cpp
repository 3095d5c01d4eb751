// The single-instance guard and hand-over between real processes (single_instance_helper).
#include "platform/windows/single_instance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "processes.hpp"

namespace taluvex::platform::windows {
namespace {

using namespace std::chrono_literals;
using essais::Process;

const std::wstring helper = TALUVEX_SINGLE_INSTANCE_HELPER;

// Each test runs real helper processes that find one another through an identifier of the test's
// own, and judges them by exit status, time taken and the file the first instance writes.
class SingleInstanceProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The test's name keeps tests apart and the process id keeps simultaneous runs apart. The
    // helpers inherit the variable set next, so it has to be set before they start.
    identifier = "com.taluvex.test." + name + "." + std::to_string(GetCurrentProcessId());
    SetEnvironmentVariableW(L"TALUVEX_TEST_IDENTIFIER",
                            std::wstring(identifier.begin(), identifier.end()).c_str());
  }

  std::wstring command(const std::wstring& arguments) const { return L"\"" + helper + L"\" " + arguments; }

  // Starts a recording first instance and waits until it is ready.
  std::unique_ptr<Process> start_first() {
    auto first = std::make_unique<Process>(
        command(L"first \"" + record.wstring() + L"\" \"" + ready.wstring() + L"\""));
    // EXPECT rather than ASSERT, since gtest's fatal checks need a function that returns void.
    // After a time-out the caller therefore still goes on.
    EXPECT_TRUE(essais::wait_for_file(ready, 20s));
    return first;
  }

  // Asks the first instance to end through a file named after the record plus ".stop". Tests call
  // it before they compare the record, so that nothing is still being written to it.
  void stop(Process& first) {
    essais::read_file(record);
    std::ofstream(record.string() + ".stop") << "stop";
    const auto ended = first.wait(20s);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->code, 0u);
  }

  // `arguments` brings its own leading space, since it is joined straight to "launch". The result
  // is empty when the process outlasts `longest`.
  std::optional<essais::Ended> launch(const std::wstring& arguments,
                                      std::chrono::milliseconds longest = 20s) {
    Process later(command(L"launch" + arguments), folder.path());
    return later.wait(longest);
  }

  std::string identifier;
  // Declared before `record` and `ready`, whose initialisers read its path: members are
  // initialised in order of declaration.
  essais::TemporaryFolder folder{"instance"};
  std::filesystem::path record = folder.path() / "record";
  std::filesystem::path ready = folder.path() / "ready";
};

TEST_F(SingleInstanceProcesses, LaterLaunchesHandTheirCommandLineOver) {
  auto first = start_first();
  const InstanceNames names = InstanceNames::of(identifier);
  EXPECT_EQ(names.mutex, std::wstring(identifier.begin(), identifier.end()) + L"-sim");

  // The guard's objects as another process sees them.
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, names.mutex.c_str());
  EXPECT_NE(mutex, nullptr);
  if (mutex != nullptr) CloseHandle(mutex);
  HWND window = FindWindowW(names.window_class.c_str(), names.window_title.c_str());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), 0x080800A0u);
  // The system adds WS_CLIPSIBLINGS to every top-level window.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & ~DWORD{WS_CLIPSIBLINGS}, 0x90000000u);

  // One launch ends before the next starts, which fixes the order of the entries in the record.
  for (const std::wstring& arguments : {std::wstring(L""), std::wstring(L" taluvex://auth/callback?code=abc"),
                                        std::wstring(L" \"deux mots\" \xE9t\xE9")}) {
    const auto ended = launch(arguments);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->code, 0u);
  }
  stop(*first);

  // Each launch as the first instance saw it: its folder, then its own path and arguments.
  const std::string folder_text = folder.path().string();
  const std::string own_path = std::filesystem::path(helper).string();
  // The quoted `deux mots` comes through as one argument, and each UTF-16 unit E9 as the two UTF-8
  // bytes C3 A9.
  const std::string expected =
      "folder " + folder_text + "\nargument " + own_path + "\nargument launch\nend\n" + "folder " +
      folder_text + "\nargument " + own_path +
      "\nargument launch\nargument taluvex://auth/callback?code=abc\nend\n" + "folder " + folder_text +
      "\nargument " + own_path + "\nargument launch\nargument deux mots\nargument \xC3\xA9t\xC3\xA9\nend\n";
  EXPECT_EQ(essais::read_file(record), expected);
}

TEST_F(SingleInstanceProcesses, RawPayloadsByTag) {
  auto first = start_first();
  const auto send = [&](const std::wstring& tag, const std::wstring& hex) {
    Process sender(command(L"send " + tag + L" " + hex));
    const auto ended = sender.wait(20s);
    ASSERT_TRUE(ended);
    // 0 is expected even for the ignored tag, so only the record tells what was accepted.
    EXPECT_EQ(ended->code, 0u) << "tag " << std::string(tag.begin(), tag.end());
  };
  send(L"1541", L"433a5c6400612e657865");            // another tag: ignored
  send(L"1543", L"433a5c6400612e65786500ff6200c0");  // ill-formed UTF-8 replaced
  send(L"1542", L"433a5c647c612e6578657c7461");      // "C:\d|a.exe|ta"
  send(L"1542", L"433a5c647c7800797c7a");            // cut at its first NUL: "C:\d|x"
  stop(*first);
  // Three entries for four sends: tag 1541 leaves none. FF becomes EF BF BD before the `b`, and
  // the lone C0 a second argument; in the last entry `y|z` is lost after the NUL. The literal is
  // split before `b`, which would otherwise be read as a further hex digit.
  EXPECT_EQ(essais::read_file(record),
            "folder C:\\d\nargument a.exe\nargument \xEF\xBF\xBD"
            "b\nargument \xEF\xBF\xBD\nend\n"
            "folder C:\\d\nargument a.exe\nargument ta\nend\n"
            "folder C:\\d\nargument x\nend\n");
}

// 64 KiB reach the first instance; one byte more is dropped before it.
TEST_F(SingleInstanceProcesses, OversizedPayloadsAreDropped) {
  auto first = start_first();
  for (const wchar_t* size : {L"65536", L"65537", L"1048576"}) {
    Process sender(command(std::wstring(L"send-large 1543 ") + size));
    ASSERT_TRUE(sender.wait(20s));
  }
  stop(*first);
  const std::string record_text = essais::read_file(record);
  EXPECT_EQ(std::count(record_text.begin(), record_text.end(), '\n'), 3)
      << "one hand-over: folder, argument, end";
  // The 5 bytes taken off are `C:\d` and its separator, leaving 65531 for the argument: 26 + 65531
  // = 65557 bytes in the record.
  EXPECT_EQ(record_text.size(), std::string("folder C:\\d\nargument \nend\n").size() + 65536 - 5);
}

// A mutex that exists but cannot be opened: another instance runs, under another account.
TEST_F(SingleInstanceProcesses, AMutexThatCannotBeOpenedMeansAnotherInstance) {
  Process holder(command(L"mutex-denied \"" + ready.wstring() + L"\""));
  ASSERT_TRUE(essais::wait_for_file(ready, 20s));
  const auto ended = launch(L" taluvex://x");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 0u) << "the launch became a first instance";
}

// The control for the other tests: a launch that becomes the first instance ends with 7, so a 0
// elsewhere shows that it found another one.
TEST_F(SingleInstanceProcesses, WithoutAnyInstanceTheLaunchIsTheFirst) {
  const auto ended = launch(L" taluvex://x");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 7u);
}

TEST_F(SingleInstanceProcesses, FirstInstanceWithoutWindowEndsTheLaunchAfterItsLooks) {
  Process holder(command(L"mutex-only \"" + ready.wstring() + L"\""));
  ASSERT_TRUE(essais::wait_for_file(ready, 20s));
  const auto ended = launch(L" taluvex://x");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 0u);
  // Forty looks 25 ms apart.
  EXPECT_GE(ended->took, 900ms);
}

TEST_F(SingleInstanceProcesses, FirstInstanceNotAnsweringEndsTheLaunchAfterTheSendTimeOut) {
  Process mute(command(L"mute \"" + ready.wstring() + L"\""));
  ASSERT_TRUE(essais::wait_for_file(ready, 20s));
  // Allowed 22 s instead of the usual 20 s. The launch must end within that time, yet not before
  // the 9.5 s checked below, which would mean it had not waited for an answer.
  const auto ended = launch(L"", 22s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, 0u);
  EXPECT_GE(ended->took, 9500ms);
}

}  // namespace
}  // namespace taluvex::platform::windows
