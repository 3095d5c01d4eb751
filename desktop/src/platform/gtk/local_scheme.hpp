// The local origin: a scheme of the shell's own, served by the program.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/platform.hpp"

namespace taluvex::platform::gtk {

// Answers every request of `scheme` to `host` with `answer`, and any other host with a
// not-found error. The scheme counts as secure and may be fetched across origins.
void register_local_scheme(WebKitWebContext* context, const std::string& scheme, const std::string& host,
                           std::function<LocalResponse(const std::string& address)> answer);

}  // namespace taluvex::platform::gtk
