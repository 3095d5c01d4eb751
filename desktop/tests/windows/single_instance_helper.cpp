// A program of the single-instance tests, started as a real process by them. The identifier
// comes from TALUVEX_TEST_IDENTIFIER so that each test has guards of its own.
//   first RECORD READY   first instance: records every hand-over in RECORD until RECORD.stop
//   mute READY           first instance whose thread never reads its messages
//   mutex-only READY     holds the mutex, never makes the window
//   mutex-denied READY   the same with a mutex whose security lets no one else open it, as
//                        another account's would
//   send-large TAG SIZE  sends SIZE bytes of a valid payload; exits 0 when answered TRUE
//   launch ARGS...       a later launch (exits 7 if it became the first instance instead)
//   send TAG HEX         sends a raw payload; exits 0 when the first instance answered
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/windows/single_instance.hpp"

namespace {

using taluvex::platform::windows::HandOver;
using taluvex::platform::windows::SingleInstance;

std::string identifier() {
  const char* value = std::getenv("TALUVEX_TEST_IDENTIFIER");
  return value != nullptr ? value : "com.taluvex.test";
}

void touch(const std::filesystem::path& path) {
  std::ofstream(path) << "ready";
}

void pump_until(const std::filesystem::path& stop, std::chrono::seconds longest) {
  const auto end = std::chrono::steady_clock::now() + longest;
  while (std::chrono::steady_clock::now() < end && !std::filesystem::exists(stop)) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "first" && argc == 4) {
    const std::filesystem::path record = argv[2];
    auto guard = SingleInstance::start(identifier(), [&](const HandOver& hand_over) {
      std::ofstream out(record, std::ios::binary | std::ios::app);
      out << "folder " << hand_over.working_directory << '\n';
      for (const std::string& argument : hand_over.arguments) out << "argument " << argument << '\n';
      out << "end\n";
    });
    touch(argv[3]);
    pump_until(record.string() + ".stop", std::chrono::seconds(60));
    return 0;
  }
  if (mode == "mute" && argc == 3) {
    auto guard = SingleInstance::start(identifier(), [](const HandOver&) {});
    touch(argv[2]);
    std::this_thread::sleep_for(std::chrono::seconds(25));
    return 0;
  }
  if (mode == "mutex-only" && argc == 3) {
    const std::wstring name = taluvex::platform::windows::InstanceNames::of(identifier()).mutex;
    HANDLE mutex = CreateMutexW(nullptr, TRUE, name.c_str());
    touch(argv[2]);
    std::this_thread::sleep_for(std::chrono::seconds(25));
    CloseHandle(mutex);
    return 0;
  }
  if (mode == "mutex-denied" && argc == 3) {
    const std::wstring name = taluvex::platform::windows::InstanceNames::of(identifier()).mutex;
    // An empty access list: nobody, this account included, opens it again.
    SECURITY_DESCRIPTOR descriptor;
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    ACL empty;
    InitializeAcl(&empty, sizeof(empty), ACL_REVISION);
    SetSecurityDescriptorDacl(&descriptor, TRUE, &empty, FALSE);
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
    HANDLE mutex = CreateMutexW(&attributes, TRUE, name.c_str());
    touch(argv[2]);
    std::this_thread::sleep_for(std::chrono::seconds(25));
    CloseHandle(mutex);
    return 0;
  }
  if (mode == "send-large" && argc == 4) {
    const auto tag = static_cast<ULONG_PTR>(std::stoul(argv[2]));
    std::string payload = "C:\\d";
    payload.push_back('\0');
    payload.resize(std::stoul(argv[3]), 'a');
    return SingleInstance::hand_over(identifier(), tag, payload) ? 0 : 1;
  }
  if (mode == "launch") {
    auto guard = SingleInstance::start(identifier(), [](const HandOver&) {});
    return 7;
  }
  if (mode == "send" && argc == 4) {
    const auto tag = static_cast<ULONG_PTR>(std::stoul(argv[2]));
    return SingleInstance::hand_over(identifier(), tag, from_hex(argv[3])) ? 0 : 1;
  }
  return 2;
}
