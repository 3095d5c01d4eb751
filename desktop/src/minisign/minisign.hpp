// The minisign key and signature formats, verified with libsodium (Ed25519, BLAKE2b-512).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace taluvex::minisign {

using Bytes = std::vector<std::uint8_t>;
using KeyNumber = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyNumber key_number{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": signed over the BLAKE2b-512 digest; "Ed": over the bytes
  KeyNumber key_number{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Standard Base64 with padding; absent on any other character or a bad length.
std::optional<Bytes> decode_base64(std::string_view text);

// The lines of a text, split at line feeds with one carriage return before each removed.
std::vector<std::string_view> lines(std::string_view text);

// A public-key file's text (comment line, then the key line).
Result<PublicKey> parse_public_key_file(std::string_view file);
// The same file given as Base64 of its text, as the configuration holds it.
Result<PublicKey> parse_public_key_base64(std::string_view base64_of_file);

// A signature file's text (four lines).
Result<Signature> parse_signature_file(std::string_view file);
Result<Signature> parse_signature_base64(std::string_view base64_of_file);

// Checks the key number, the signature over `data` (or its digest) and the global signature
// over the signature and the trusted comment.
Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data);

// The same check over data given piece by piece, so that a large file is never held whole:
// both forms ("Ed" and "ED") hash the data as it comes.
class StreamVerifier {
 public:
  StreamVerifier(const PublicKey& key, const Signature& signature);
  StreamVerifier(const StreamVerifier&) = delete;
  StreamVerifier& operator=(const StreamVerifier&) = delete;
  ~StreamVerifier();

  void update(std::span<const std::uint8_t> data);
  Result<void> finish();

 private:
  struct State;
  PublicKey key_;
  Signature signature_;
  std::unique_ptr<State> state_;
};

}  // namespace taluvex::minisign
