/*
 * Builds a status 500 response; if copying a text fails for lack of memory, it returns with the
 * parts set before that.
 */
#include <string>

#include "platform/platform.hpp"

namespace taluvex::platform {

LocalResponse local_error_response(std::string_view origin, std::string_view reason) noexcept {
  LocalResponse response;
  response.status = 500;
  try {
    response.headers = {{"Access-Control-Allow-Origin", std::string(origin)}, {"Content-Type", "text/plain"}};
    response.body = reason;
  } catch (...) {
  }
  return response;
}

}  // namespace taluvex::platform
