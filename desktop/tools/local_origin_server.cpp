// Serves the local origin's answers over plain HTTP on 127.0.0.1, byte for byte and header for
// header as the application answers them, so that the pages can be driven in any browser.
//
//   local_origin_server <port> [--site <origin>]
//
// Port 0 picks a free port. The chosen address is printed on the first line of standard
// output. --site replaces the configured site origin in the pages' policy (connect-src), for
// tests whose site is a server of their own. Runs until it is ended by a signal.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "configuration.hpp"
#include "origine_locale.hpp"

namespace {

// Answers one GET or HEAD request per connection on the loopback address. The main thread settles
// the policy, listens, prints the address and then accepts in a loop. Each connection goes to a
// detached thread, which reads the request head, gets the response for its target from
// repondre_requete_locale, sends it and closes the socket. Every thread holds its own copy of the
// policy.
constexpr std::size_t maximum_request_head = 1 << 20;

// One send may take only part of the data, so the view shrinks until it is empty: of 10 bytes with
// 4 sent, the last 6 go round again. MSG_NOSIGNAL turns a vanished client into an error return,
// where SIGPIPE would end the whole server.
bool send_all(int socket, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void answer(int socket, const std::string& policy) {
  std::string head;
  char buffer[8192];
  // The blank line can be split between two reads, so the whole head is searched each time. The
  // size is tested before a read, so the head can pass the limit by up to 8191 bytes.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < maximum_request_head) {
    const ssize_t received = ::recv(socket, buffer, sizeof buffer, 0);
    if (received < 0 && errno == EINTR) continue;
    // The client closed or failed before completing its head, so nothing is answered and the
    // calling thread closes the socket.
    if (received <= 0) return;
    head.append(buffer, static_cast<std::size_t>(received));
  }
  const std::size_t line_end = head.find("\r\n");
  const std::string_view line = std::string_view(head).substr(0, line_end);
  const std::size_t first_space = line.find(' ');
  const std::size_t second_space =
      line.find(' ', first_space == std::string_view::npos ? 0 : first_space + 1);
  if (line_end == std::string::npos || first_space == std::string_view::npos ||
      second_space == std::string_view::npos) {
    send_all(socket, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const std::string_view method = line.substr(0, first_space);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives the 2 characters from 4, "/a".
  // Both views point into head, which must stay unchanged while they are in use.
  const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
  if (method != "GET" && method != "HEAD") {
    send_all(socket,
             "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET, HEAD\r\nContent-Length: 0\r\nConnection: "
             "close\r\n\r\n");
    return;
  }

  const taluvex::platform::LocalResponse response = taluvex::repondre_requete_locale(target, policy);
  std::string out =
      "HTTP/1.1 " + std::to_string(response.status) + (response.status == 200 ? " OK" : " Error") + "\r\n";
  for (const auto& [name, value] : response.headers)
    out.append(name).append(": ").append(value).append("\r\n");
  // HEAD gets the length that GET would have, but no body follows.
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n\r\n";
  if (method == "GET") out += response.body;
  send_all(socket, out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && !(argc == 4 && std::string_view(argv[2]) == "--site")) {
    std::fputs("usage: local_origin_server <port> [--site <origin>]\n", stderr);
    return 2;
  }
  char* end = nullptr;
  const unsigned long port = std::strtoul(argv[1], &end, 10);
  // Trailing characters leave end short of the terminator, as in "80x". A "-1" wraps to a huge
  // value and fails the range test.
  if (*end != '\0' || port > 65535) {
    std::fputs("local_origin_server: the port must be a number from 0 to 65535\n", stderr);
    return 2;
  }

  std::string policy = taluvex::politique_de_securite_du_contenu();
  if (argc == 4) {
    const std::string configured = taluvex::origine_du_site();
    for (std::size_t at = policy.find(configured); at != std::string::npos;
         at = policy.find(configured, at)) {
      policy.replace(at, configured.size(), argv[3]);
      // Continues after the inserted text. A replacement that itself contains the configured
      // origin would otherwise be found again without end.
      at += std::strlen(argv[3]);
    }
  }

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // Lets a restarted server bind a fixed port while connections of the previous run still linger
  // in TIME_WAIT.
  const int yes = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // getsockname overwrites address with the port really bound, which the line printed below needs
  // when port 0 was asked for.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "local_origin_server: cannot listen on 127.0.0.1:%lu: %s\n", port,
                 std::generic_category().message(errno).c_str());
    return 1;
  }
  std::printf("http://127.0.0.1:%u\n", static_cast<unsigned>(ntohs(address.sin_port)));
  // Standard output is usually fully buffered when piped, and this process does not exit by
  // itself, so a waiting parent might never see the address. The socket already listens, so the
  // reader can connect at once.
  std::fflush(stdout);

  for (;;) {
    const int connection = ::accept(listener, nullptr, nullptr);
    if (connection < 0) {
      // An interrupted call or a client that gave up early says nothing against the listener;
      // other errors end the server.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::perror("local_origin_server: accept");
      return 1;
    }
    // Captured by value because the detached thread outlives this round of the loop. The thread
    // owns the socket from here on.
    std::thread([connection, policy] {
      answer(connection, policy);
      ::close(connection);
    }).detach();
  }
}
