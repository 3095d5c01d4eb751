// The basic URL parser as a state machine over UTF-8 bytes, and the URL serializer.
//
// Every code point the state machine looks at is ASCII; other code points are only ever
// copied or percent-encoded, which works byte by byte on valid UTF-8.
#include "url/url.hpp"

#include <cstddef>
#include <string>
#include <utility>

#include "url/url_internal.hpp"

namespace taluvex::url {

using detail::append_percent_encoded;

namespace {

using Segments = std::vector<std::string>;

// Parses URLs and writes them back out. Url::parse() cleans the input and hands it to
// Parser::run(), a loop with one byte position and one current state that fills in the parts of a
// Url, borrowing from the base where the input leaves parts out. The setters enter the same loop
// at a later state, work on a copy and replace the URL only on success. The getters and href() put
// text together from the stored parts, which were encoded during parsing, so they do no encoding
// of their own.
constexpr int end_of_input = -1;

// In the parser these schemes treat a backslash as a slash, take no opaque path and, apart from
// "file", must have a host.
bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Accepts "C|" as well as "C:"; the path state turns the bar into a colon when it stores the
// segment.
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && ascii::is_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && ascii::is_alpha(text[0]) && text[1] == ':';
}

// The drive letter must be the whole first segment: "C:/x" and "C|" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || ascii::equal_ignoring_case(segment, "%2e");
}

// Encoded dots count as dots in either case, so "%2E%2e" climbs a level just as ".." does.
bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || ascii::equal_ignoring_case(segment, ".%2e") ||
         ascii::equal_ignoring_case(segment, "%2e.") || ascii::equal_ignoring_case(segment, "%2e%2e");
}

// Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
std::string prepare_input(std::string_view input, bool trim) {
  // The setters pass false, which keeps spaces at the ends of their value as data.
  if (trim) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // trimmed as if they were controls.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
      input.remove_prefix(1);
    }
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
      input.remove_suffix(1);
    }
  }
  std::string output;
  output.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') output.push_back(c);
  }
  // Checked after the removal, because taking out a tab or newline can bring the bytes of one
  // sequence together.
  if (!detail::is_valid_utf8(output)) output = detail::utf8_replace_invalid(output);
  return output;
}

}  // namespace

// A full parse starts in scheme_start; the setters start in path_start, query or fragment.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Keeps no state of its own: its static functions work on the Url they are given.
class Parser {
 public:
  // Runs the state machine on prepared input. With `state_override`, the setters' partial
  // parse: `url` is modified in place and only the given component is parsed.
  static bool run(std::string_view input, Url& url, const Url* base, State state, bool state_override);

  // The search and hash setters: an empty value removes the component; otherwise the value,
  // without its leading sign, is parsed from the component's state into a copy that replaces
  // the URL only when it parses.
  static void set_query_or_fragment(Url& url, std::string_view value, char sign,
                                    std::optional<std::string> Url::*component, State state);

 private:
  // Needs a path held as segments; std::get throws std::bad_variant_access on an opaque one.
  static Segments& segments(Url& url) { return std::get<Segments>(url.path_); }

  static void shorten_path(Url& url) {
    auto& path = segments(url);
    if (url.scheme_ == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0])) {
      return;
    }
    if (!path.empty()) path.pop_back();
  }
};

// A false result can leave `url` partly written, so callers throw it away. A state that does
// --pointer makes the next state read the same byte, because the loop adds one each round.
bool Parser::run(std::string_view input, Url& url, const Url* base, State state, bool state_override) {
  const auto length = static_cast<std::ptrdiff_t>(input.size());
  // An index past either end gives end_of_input, which lies outside the byte values 0 to 255 and
  // so cannot be confused with input.
  auto code_at = [&input, length](std::ptrdiff_t index) -> int {
    return index >= 0 && index < length ? static_cast<unsigned char>(input[static_cast<std::size_t>(index)])
                                        : end_of_input;
  };
  auto rest_from = [&input](std::ptrdiff_t index) { return input.substr(static_cast<std::size_t>(index)); };

  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  bool special = is_special_scheme(url.scheme_);

  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const int c = code_at(pointer);
    // At the end of input this holds no real byte, so it is used only in branches that have ruled
    // the end out.
    const auto byte = static_cast<char>(c);
    switch (state) {
      case State::scheme_start:
        if (ascii::is_alpha(c)) {
          buffer.push_back(ascii::to_lower(byte));
          state = State::scheme;
        } else if (!state_override) {
          state = State::no_scheme;
          --pointer;
        } else {
          return false;
        }
        break;

      case State::scheme:
        if (ascii::is_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii::to_lower(byte));
        } else if (c == ':') {
          url.scheme_ = std::move(buffer);
          // A moved-from string has an unspecified value, so it is cleared before it is used
          // again.
          buffer.clear();
          special = is_special_scheme(url.scheme_);
          // "file" is tested first because it is special too but has its own states for hosts and
          // drive letters.
          if (url.scheme_ == "file") {
            state = State::file;
          } else if (special && base != nullptr && base->scheme_ == url.scheme_) {
            state = State::special_relative_or_authority;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (code_at(pointer + 1) == '/') {
            state = State::path_or_authority;
            ++pointer;
          } else {
            // A non-special scheme with no slash after the colon, as in "mailto:a". Storing a
            // string instead of segments is what makes the path opaque.
            url.path_ = std::string();
            state = State::opaque_path;
          }
        } else if (!state_override) {
          buffer.clear();
          state = State::no_scheme;
          // No scheme after all, so the input is read again from the start: the loop turns -1 into
          // 0.
          pointer = -1;
        } else {
          return false;
        }
        break;

      case State::no_scheme:
        // Relative input needs a base, and a base with an opaque path can take nothing but a new
        // fragment.
        if (base == nullptr || (base->has_opaque_path() && c != '#')) return false;
        if (base->has_opaque_path()) {
          url.scheme_ = base->scheme_;
          special = is_special_scheme(url.scheme_);
          url.path_ = base->path_;
          url.query_ = base->query_;
          // An empty string, unlike an unset optional, records that the '#' was there. The
          // fragment state also dereferences the optional, so it must be set before the switch;
          // the same goes for query_ and the query state.
          url.fragment_ = std::string();
          state = State::fragment;
        } else if (base->scheme_ != "file") {
          state = State::relative;
          --pointer;
        } else {
          state = State::file;
          --pointer;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && code_at(pointer + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++pointer;
        } else {
          state = State::relative;
          --pointer;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::relative:
        // Both ways into this state have checked that `base` is not null.
        url.scheme_ = base->scheme_;
        special = is_special_scheme(url.scheme_);
        if (c == '/' || (special && c == '\\')) {
          state = State::relative_slash;
        } else {
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          // At the end of input none of these branches runs, so empty input gives the base without
          // its fragment.
          if (c == '?') {
            url.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::fragment;
          } else if (c != end_of_input) {
            // The input brings its own path, so the base's query goes and its last segment makes
            // way: "c" against "/a/b" gives "/a/c".
            url.query_.reset();
            shorten_path(url);
            state = State::path;
            --pointer;
          }
        }
        break;

      case State::relative_slash:
        if (special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          // A single slash keeps the base's host, port and userinfo but takes over none of its
          // path.
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_ = base->host_;
          url.port_ = base->port_;
          state = State::path;
          --pointer;
        }
        break;

      case State::special_authority_slashes:
        state = State::special_authority_ignore_slashes;
        if (c == '/' && code_at(pointer + 1) == '/') {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer;
        }
        break;

      case State::authority:
        if (c == '@') {
          // A second "@" belongs to the userinfo: it is kept, encoded.
          if (at_sign_seen) (password_token_seen ? url.password_ : url.username_) += "%40";
          at_sign_seen = true;
          // An '@' shows that the text gathered since the last one was userinfo. The first colon
          // separates name and password; later ones are added to the password.
          for (char code : buffer) {
            if (code == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_percent_encoded(password_token_seen ? url.password_ : url.username_, code,
                                   detail::userinfo_set);
          }
          buffer.clear();
        } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return false;
          // Goes back to just before the text after the last '@', or after the slashes if there
          // was none, so that the host state reads it again. Buffer and pointer both count bytes,
          // which makes the step exact.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(byte);
        }
        break;

      case State::host:
        // Inside brackets a colon belongs to the address: in "[::1]:80" only the last one starts
        // the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return false;
          auto host = detail::parse_host(buffer, !special);
          if (!host) return false;
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --pointer;
          if (special && buffer.empty()) return false;
          auto host = detail::parse_host(buffer, !special);
          if (!host) return false;
          url.host_ = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(byte);
        }
        break;

      case State::port:
        if (ascii::is_digit(c)) {
          buffer.push_back(byte);
        } else if (c == end_of_input || c == '/' || c == '?' || c == '#' || (special && c == '\\') ||
                   state_override) {
          if (!buffer.empty()) {
            std::uint32_t value = 0;
            for (char digit : buffer) {
              value = value * 10 + static_cast<std::uint32_t>(digit - '0');
              // Tested after each digit, so `value` cannot overflow however many digits follow.
              // Leading zeros do no harm: "0080" is 80.
              if (value > 65535) return false;
            }
            const auto port = static_cast<std::uint16_t>(value);
            if (default_port(url.scheme_) == port) {
              url.port_.reset();
            } else {
              url.port_ = port;
            }
            buffer.clear();
          }
          state = State::path_start;
          --pointer;
        } else {
          return false;
        }
        break;

      case State::file:
        url.scheme_ = "file";
        special = true;
        url.host_ = std::string();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_ = base->host_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::fragment;
          } else if (c != end_of_input) {
            url.query_.reset();
            // Input that begins with a drive letter replaces the base's path altogether instead of
            // resolving within it.
            if (!starts_with_windows_drive_letter(rest_from(pointer))) {
              shorten_path(url);
            } else {
              segments(url).clear();
            }
            state = State::path;
            --pointer;
          }
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_ = base->host_;
            const auto& base_path = std::get<Segments>(base->path_);
            if (!starts_with_windows_drive_letter(rest_from(pointer)) && !base_path.empty() &&
                is_normalized_windows_drive_letter(base_path[0])) {
              segments(url).push_back(base_path[0]);
            }
          }
          state = State::path;
          --pointer;
        }
        break;

      case State::file_host:
        if (c == end_of_input || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (!state_override && is_windows_drive_letter(buffer)) {
            // The buffer is the path's first segment, not a host.
            state = State::path;
          } else if (buffer.empty()) {
            url.host_ = std::string();
            state = State::path_start;
          } else {
            auto host = detail::parse_host(buffer, !special);
            if (!host) return false;
            if (*host == "localhost") host->clear();
            url.host_ = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(byte);
        }
        break;

      case State::path_start:
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --pointer;
        } else if (!state_override && c == '?') {
          url.query_ = std::string();
          state = State::query;
        } else if (!state_override && c == '#') {
          url.fragment_ = std::string();
          state = State::fragment;
        } else if (c != end_of_input) {
          state = State::path;
          if (c != '/') --pointer;
        } else if (state_override && !url.host_) {
          // Reached when a setter gives an empty path to a non-special URL without a host; the one
          // empty segment makes the path "/".
          segments(url).emplace_back();
        }
        break;

      case State::path: {
        const bool slash = c == '/' || (special && c == '\\');
        // In a setter '?' and '#' are part of the path text and go to the encoding branch.
        if (c == end_of_input || slash || (!state_override && (c == '?' || c == '#'))) {
          auto& path = segments(url);
          if (is_double_dot_segment(buffer)) {
            shorten_path(url);
            // A dot segment that ends the path leaves an empty segment behind, which keeps the
            // trailing slash: "/a/b/.." becomes "/a/".
            if (!slash) path.emplace_back();
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) path.emplace_back();
          } else {
            if (url.scheme_ == "file" && path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query_ = std::string();
            state = State::query;
          } else if (c == '#') {
            url.fragment_ = std::string();
            state = State::fragment;
          }
        } else {
          append_percent_encoded(buffer, byte, detail::path_set);
        }
        break;
      }

      case State::opaque_path: {
        auto& path = std::get<std::string>(url.path_);
        if (c == '?' || c == '#') {
          // Spaces before the query or fragment would not survive a round trip.
          while (!path.empty() && path.back() == ' ') path.pop_back();
          if (c == '?') {
            url.query_ = std::string();
            state = State::query;
          } else {
            url.fragment_ = std::string();
            state = State::fragment;
          }
        } else if (c != end_of_input) {
          append_percent_encoded(path, byte, detail::c0_control_set);
        }
        break;
      }

      case State::query:
        if (!state_override && c == '#') {
          url.fragment_ = std::string();
          state = State::fragment;
        } else if (c != end_of_input) {
          append_percent_encoded(*url.query_, byte, special ? detail::special_query_set : detail::query_set);
        }
        break;

      case State::fragment:
        if (c != end_of_input) append_percent_encoded(*url.fragment_, byte, detail::fragment_set);
        break;
    }
    // Tested after the switch, so each parse has a round at the end of input in which a state can
    // finish its buffer. A state that stepped back there leaves the pointer at length - 1 and
    // hands the end on to the next state.
    if (pointer >= length) break;
  }
  return true;
}

// Schemes without a default, "file" among them, give an empty optional, which compares unequal to
// any port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The base is only read during the call; what the result needs from it is copied.
std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  const std::string prepared = prepare_input(input, true);
  Url url;
  if (!Parser::run(prepared, url, base, State::scheme_start, false)) return std::nullopt;
  return url;
}

// A base that does not parse fails the call even when the input is absolute and would not need it.
std::optional<Url> Url::parse(std::string_view input, std::string_view base) {
  const auto base_url = parse(base);
  if (!base_url) return std::nullopt;
  return parse(input, &*base_url);
}

bool Url::is_special() const {
  return is_special_scheme(scheme_);
}

// Keeps absent and empty parts apart: an unset query leaves no trace, while an empty one still
// writes its "?".
std::string Url::href() const {
  std::string output;
  output.reserve(scheme_.size() + username_.size() + password_.size() + (host_ ? host_->size() : 0) + 16 +
                 (query_ ? query_->size() : 0) + (fragment_ ? fragment_->size() : 0));
  output += scheme_;
  output.push_back(':');
  if (host_) {
    output += "//";
    // Either part alone calls for the '@', so a password without a name is written as ":pw@".
    if (!username_.empty() || !password_.empty()) {
      output += username_;
      if (!password_.empty()) {
        output.push_back(':');
        output += password_;
      }
      output.push_back('@');
    }
    output += *host_;
    if (port_) {
      output.push_back(':');
      output += std::to_string(*port_);
    }
  } else if (const auto* path = std::get_if<Segments>(&path_);
             path != nullptr && path->size() > 1 && (*path)[0].empty()) {
    // Keeps "//" at the start of a host-less path from reading as an authority.
    output += "/.";
  }
  output += pathname();
  if (query_) {
    output.push_back('?');
    output += *query_;
  }
  if (fragment_) {
    output.push_back('#');
    output += *fragment_;
  }
  return output;
}

Origin Url::origin_tuple() const {
  // A blob URL takes the origin of the URL held in its path. The recursion goes one level deep,
  // since it happens only for an inner http or https URL.
  if (scheme_ == "blob") {
    const auto inner = Url::parse(pathname());
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) {
      return inner->origin_tuple();
    }
    return Origin{};
  }
  if (scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" || scheme_ == "wss" || scheme_ == "ftp") {
    return Origin{false, scheme_, host_.value_or(std::string()), port_};
  }
  return Origin{};
}

std::string Url::origin() const {
  return origin_tuple().serialize();
}

std::string Url::protocol() const {
  return scheme_ + ":";
}
std::string Url::username() const {
  return username_;
}
std::string Url::password() const {
  return password_;
}

std::string Url::host() const {
  if (!host_) return std::string();
  if (!port_) return *host_;
  return *host_ + ":" + std::to_string(*port_);
}

std::string Url::hostname() const {
  return host_.value_or(std::string());
}

std::string Url::port() const {
  return port_ ? std::to_string(*port_) : std::string();
}

// Each segment gets a slash in front, so no segments give an empty string and one empty segment
// gives "/".
std::string Url::pathname() const {
  if (const auto* opaque = std::get_if<std::string>(&path_)) return *opaque;
  const auto& path = std::get<Segments>(path_);
  std::size_t size = 0;
  for (const auto& segment : path) size += segment.size() + 1;
  std::string output;
  output.reserve(size);
  for (const auto& segment : path) {
    output.push_back('/');
    output += segment;
  }
  return output;
}

// Unlike href(), gives the same empty result for an absent query and an empty one; hash() does the
// same for the fragment.
std::string Url::search() const {
  if (!query_ || query_->empty()) return std::string();
  return "?" + *query_;
}

std::string Url::hash() const {
  if (!fragment_ || fragment_->empty()) return std::string();
  return "#" + *fragment_;
}

namespace {

// With neither query nor fragment left, trailing spaces of an opaque path would be trimmed
// away by the next parse.
void strip_trailing_spaces_from_opaque_path(std::variant<Segments, std::string>& path,
                                            const std::optional<std::string>& query,
                                            const std::optional<std::string>& fragment) {
  auto* opaque = std::get_if<std::string>(&path);
  if (opaque == nullptr || query || fragment) return;
  while (!opaque->empty() && opaque->back() == ' ') opaque->pop_back();
}

}  // namespace

void Url::set_pathname(std::string_view value) {
  if (has_opaque_path()) return;
  Url updated = *this;
  // Cleared first because the path state appends to the segments it finds.
  updated.path_ = Segments();
  if (Parser::run(prepare_input(value, false), updated, nullptr, State::path_start, true)) {
    *this = std::move(updated);
  }
}

void Parser::set_query_or_fragment(Url& url, std::string_view value, char sign,
                                   std::optional<std::string> Url::*component, State state) {
  // Tested before the sign is removed: an empty value unsets the component, while a lone "?" or
  // "#" leaves it set but empty, and href() still writes the sign.
  if (value.empty()) {
    (url.*component).reset();
    strip_trailing_spaces_from_opaque_path(url.path_, url.query_, url.fragment_);
    return;
  }
  if (value.front() == sign) value.remove_prefix(1);
  Url updated = url;
  updated.*component = std::string();
  if (run(prepare_input(value, false), updated, nullptr, state, true)) url = std::move(updated);
}

// A '#' inside the value stays part of the query, because a setter's parse does not move on to the
// fragment state.
void Url::set_search(std::string_view value) {
  Parser::set_query_or_fragment(*this, value, '?', &Url::query_, State::query);
}

void Url::set_hash(std::string_view value) {
  Parser::set_query_or_fragment(*this, value, '#', &Url::fragment_, State::fragment);
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string output = scheme;
  output += "://";
  output += host;
  if (port) {
    output.push_back(':');
    output += std::to_string(*port);
  }
  return output;
}

// An opaque origin equals nothing, not even itself, so a search for one with this operator finds
// no match.
bool operator==(const Origin& left, const Origin& right) {
  return !left.opaque && !right.opaque && left.scheme == right.scheme && left.host == right.host &&
         left.port == right.port;
}

}  // namespace taluvex::url
