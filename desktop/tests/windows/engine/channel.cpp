// The control channel: TCP on 127.0.0.1, the port named by TALUVEX_TEST_ENGINE_PORT, one JSON
// object per line each way. Its thread hands each command to the UI thread and waits there for
// the outcome, so that the shell's handlers run where the real engine would call them.
#include <winsock2.h>
// After winsock2.h.
#include <ws2tcpip.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "scripted_engine.hpp"

namespace scripted_engine {
namespace {

using namespace std::chrono_literals;

// Long enough for a command that waits for the shell (wait-ready during a slow start).
constexpr auto answer_timeout = 120s;

struct Socket {
  explicit Socket(SOCKET owned) : handle(owned) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (handle != INVALID_SOCKET) closesocket(handle);
  }
  SOCKET handle;
};

bool send_line(SOCKET socket, const std::string& line) {
  const std::string text = line + "\n";
  std::size_t sent = 0;
  while (sent < text.size()) {
    const int count = send(socket, text.data() + sent, static_cast<int>(text.size() - sent), 0);
    if (count <= 0) return false;
    sent += static_cast<std::size_t>(count);
  }
  return true;
}

json answer_to(const std::string& line) {
  json command;
  try {
    command = json::parse(line);
    if (!command.is_object() || !command.contains("cmd"))
      return {{"error", "a command is an object with \"cmd\""}};
  } catch (const std::exception& error) {
    return {{"error", std::string("not JSON: ") + error.what()}};
  }
  auto outcome = std::make_shared<std::promise<json>>();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  std::future<json> future = outcome->get_future();
  post([command, outcome, answered] {
    const auto answer = [outcome, answered](json result) {
      if (!answered->exchange(true)) outcome->set_value(std::move(result));
    };
    try {
      run_command(command, answer);
    } catch (const std::exception& error) {
      answer({{"error", error.what()}});
    }
  });
  if (future.wait_for(answer_timeout) != std::future_status::ready) {
    return {{"error", "no answer from the UI thread"}};
  }
  return future.get();
}

void serve(SOCKET client) {
  const Socket owned(client);
  std::string pending;
  char buffer[4096];
  while (true) {
    const int count = recv(client, buffer, sizeof buffer, 0);
    if (count <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(count));
    std::size_t end = 0;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      json answer;
      try {
        answer = answer_to(line);
      } catch (const std::exception& error) {
        answer = {{"error", error.what()}};
      }
      if (!send_line(client, answer.dump(-1, ' ', false, json::error_handler_t::replace))) return;
    }
  }
}

void listen_on(unsigned short port) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
  const Socket server(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (server.handle == INVALID_SOCKET) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(server.handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(server.handle, 4) != 0) {
    std::fprintf(stderr, "scripted engine: cannot listen on 127.0.0.1:%u\n", port);
    return;
  }
  // One client at a time, one after the other.
  while (true) {
    const SOCKET client = accept(server.handle, nullptr, nullptr);
    if (client == INVALID_SOCKET) return;
    try {
      serve(client);
    } catch (...) {
    }
  }
}

}  // namespace

void start_channel() {
  static bool started = false;
  if (std::exchange(started, true)) return;
  char text[16];
  const DWORD length = GetEnvironmentVariableA("TALUVEX_TEST_ENGINE_PORT", text, sizeof text);
  if (length == 0 || length >= sizeof text) return;
  const unsigned long port = std::strtoul(text, nullptr, 10);
  if (port == 0 || port > 65535) return;
  std::thread([port] { listen_on(static_cast<unsigned short>(port)); }).detach();
}

}  // namespace scripted_engine
