// url-inspect INPUT [BASE]: the JavaScript URL getters of a parsed URL as one JSON object,
// or {"failure":true}. With --batch, reads one JSON array [input, base-or-null] per line on
// standard input and writes one object per line, for comparing many inputs quickly.
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "url/url.hpp"

namespace {

using nlohmann::ordered_json;
using taluvex::url::Url;

ordered_json inspect(const std::string& input, const std::optional<std::string>& base) {
  std::optional<Url> url;
  if (base) {
    url = Url::parse(input, std::string_view(*base));
  } else {
    url = Url::parse(input);
  }
  if (!url) return ordered_json{{"failure", true}};
  return ordered_json{
      {"href", url->href()},         {"origin", url->origin()},     {"protocol", url->protocol()},
      {"username", url->username()}, {"password", url->password()}, {"host", url->host()},
      {"hostname", url->hostname()}, {"port", url->port()},         {"pathname", url->pathname()},
      {"search", url->search()},     {"hash", url->hash()},
  };
}

std::string dump(const ordered_json& value) {
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

int run_batch() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    ordered_json request;
    try {
      request = ordered_json::parse(line);
    } catch (const ordered_json::exception& error) {
      std::cerr << "url-inspect: line is not JSON: " << error.what() << '\n';
      return 2;
    }
    if (!request.is_array() || request.empty() || !request[0].is_string()) {
      std::cerr << "url-inspect: each line must be [input, base-or-null]\n";
      return 2;
    }
    std::optional<std::string> base;
    if (request.size() > 1 && request[1].is_string()) base = request[1].get<std::string>();
    std::cout << dump(inspect(request[0].get<std::string>(), base)) << '\n';
  }
  std::cout.flush();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // Bytes in and out as they are: no line-end translation, so that the output compares with
  // other builds' byte for byte. (Arguments come in the system's code page; --batch is UTF-8.)
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  try {
    const std::string first = argc > 1 ? argv[1] : "";
    if (argc == 2 && first == "--batch") return run_batch();
    if (argc < 2 || argc > 3 || first == "--help") {
      std::cerr << "usage: url-inspect INPUT [BASE]\n       url-inspect --batch < lines\n";
      return 2;
    }
    std::optional<std::string> base;
    if (argc == 3) base = argv[2];
    std::cout << dump(inspect(first, base)) << '\n';
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "url-inspect: " << error.what() << '\n';
    return 2;
  }
}
