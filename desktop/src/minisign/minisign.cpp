/*
 * Parses minisign keys and signatures and checks a package against them, either whole in memory or
 * piece by piece. Text is split into lines, the Base64 lines are decoded and length-checked, and
 * fixed offsets then yield the key number, key and signature bytes. Both ways of checking compare
 * key numbers first, then verify the data signature, and end with the global signature that covers
 * the trusted comment. For a stream, the pieces go to `update` in file order, followed by one call
 * to `finish`, which alone reports the result.
 */
#include "minisign/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace taluvex::minisign {
namespace {

// The closing space belongs to the prefix, so the stored comment starts right after it.
constexpr std::string_view trusted_comment_prefix = "trusted comment: ";
// Two algorithm letters, an eight-byte key number, then the key: 42 bytes. A signature line has 64
// bytes in the last place, 74 in all.
constexpr std::size_t public_key_size = 2 + 8 + 32;
constexpr std::size_t signature_size = 2 + 8 + 64;

bool sodium_ready() {
  // `sodium_init` returns 0 at first success, 1 if already initialised and -1 on failure. The
  // static runs it once, even with several threads, and a failure is remembered for the life of
  // the process.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Error error(std::string reason) {
  return Error{std::move(reason)};
}

}  // namespace

std::optional<Bytes> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // Upper bound on the decoded size: a 56-character key line gets room for 45 bytes and decodes to
  // 42. The spare 3 cover the division rounding down.
  Bytes bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // The first null means no character is skipped, not even a line break; the last makes unread
  // trailing text an error.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The views point into `text`, which must outlive them. A final line feed adds no empty line, and
// an empty text gives no lines.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Only a line ended by a line feed loses its carriage return; on an unterminated last line it
    // stays, and Base64 decoding would then refuse it.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    result.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return result;
}

namespace {

// The key line of a key or signature file: Base64 of "Ed" or "ED" and then `size` bytes in all.
Result<Bytes> decode_key_line(std::string_view line, std::size_t size, const std::string& what) {
  auto decoded = decode_base64(line);
  if (!decoded) return error("the " + what + " line is not Base64");
  // Checked before any indexing: the letters read below and the callers' copies at offsets 2 and
  // 10 rely on this exact size.
  if (decoded->size() != size) return error("the " + what + " line has the wrong length");
  if ((*decoded)[0] != 'E' || ((*decoded)[1] != 'd' && (*decoded)[1] != 'D')) {
    return error("the " + what + " has an unknown algorithm");
  }
  return *std::move(decoded);
}

// A file given as Base64 of its text, as the configuration and the feed hold it.
template <typename T>
Result<T> parse_base64(std::string_view base64_of_file, const std::string& what,
                       Result<T> (*parse_file)(std::string_view)) {
  // `file` must live until `parse_file` returns, since the parser works on views into it; the
  // parsed results own their bytes.
  const auto file = decode_base64(base64_of_file);
  if (!file) return error("the " + what + " is not Base64");
  return parse_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

}  // namespace

Result<PublicKey> parse_public_key_file(std::string_view file) {
  const auto file_lines = lines(file);
  // The first line, a comment, is required but its content is not looked at.
  if (file_lines.size() < 2) return error("the public key has no key line");
  const auto decoded = decode_key_line(file_lines[1], public_key_size, "public key");
  if (!decoded) return decoded.error();
  PublicKey key;
  std::copy_n(decoded->begin() + 2, key.key_number.size(), key.key_number.begin());
  std::copy_n(decoded->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64_of_file) {
  return parse_base64(base64_of_file, "public key", parse_public_key_file);
}

Result<Signature> parse_signature_file(std::string_view file) {
  const auto file_lines = lines(file);
  if (file_lines.size() < 4) return error("the signature lacks a line");
  const auto decoded = decode_key_line(file_lines[1], signature_size, "signature");
  if (!decoded) return decoded.error();
  if (!file_lines[2].starts_with(trusted_comment_prefix)) return error("the trusted comment line is missing");
  const auto global = decode_base64(file_lines[3]);
  if (!global) return error("the global signature is not Base64");
  if (global->size() != 64) return error("the global signature has the wrong length");

  Signature signature;
  // The second letter selects what was signed: `D` the digest, `d` the bytes themselves.
  signature.prehashed = (*decoded)[1] == 'D';
  std::copy_n(decoded->begin() + 2, signature.key_number.size(), signature.key_number.begin());
  std::copy_n(decoded->begin() + 10, signature.signature.size(), signature.signature.begin());
  signature.trusted_comment = std::string(file_lines[2].substr(trusted_comment_prefix.size()));
  std::copy_n(global->begin(), signature.global_signature.size(), signature.global_signature.begin());
  return signature;
}

Result<Signature> parse_signature_base64(std::string_view base64_of_file) {
  return parse_base64(base64_of_file, "signature", parse_signature_file);
}

namespace {

Result<void> check_global_signature(const PublicKey& key, const Signature& signature) {
  // The signed message is the 64 signature bytes followed by the comment without its prefix, so a
  // 20-character comment gives 84 bytes. This ties the comment to this one signature.
  Bytes signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return error("the trusted comment does not match its signature");
  }
  return {};
}

constexpr std::string_view no_match = "the signature does not match the package";

}  // namespace

Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return error("the cryptography library could not start");
  // Compared before any hashing, so a different key gets its own message rather than a plain
  // mismatch.
  if (signature.key_number != key.key_number) return error("the package was signed with another key");

  int verified = -1;
  if (signature.prehashed) {
    // 64 bytes, the BLAKE2b-512 length; the digest is then the message that Ed25519 verifies.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    verified =
        crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    verified =
        crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (verified != 0) return error(std::string(no_match));
  return check_global_signature(key, signature);
}

// Only one of the two hashes is used for a given signature, chosen by `prehashed`.
struct StreamVerifier::State {
  crypto_generichash_state digest{};
  // Ed25519 over the data itself hashes R, the public key and the data with SHA-512; the
  // equation is then checked from that hash, so the data need not be kept.
  crypto_hash_sha512_state challenge{};
};

StreamVerifier::StreamVerifier(const PublicKey& key, const Signature& signature)
    : key_(key), signature_(signature), state_(std::make_unique<State>()) {
  // A constructor has no result to return, so `finish` reports this failure.
  if (!sodium_ready()) return;
  if (signature_.prehashed) {
    crypto_generichash_init(&state_->digest, nullptr, 0, crypto_generichash_BYTES_MAX);
  } else {
    crypto_hash_sha512_init(&state_->challenge);
    // The first 32 signature bytes are R. With the 32-byte key they must enter the hash before the
    // first piece of data.
    crypto_hash_sha512_update(&state_->challenge, signature_.signature.data(), 32);
    crypto_hash_sha512_update(&state_->challenge, key_.key.data(), key_.key.size());
  }
}

StreamVerifier::~StreamVerifier() = default;

void StreamVerifier::update(std::span<const std::uint8_t> data) {
  if (signature_.prehashed) {
    crypto_generichash_update(&state_->digest, data.data(), data.size());
  } else {
    crypto_hash_sha512_update(&state_->challenge, data.data(), data.size());
  }
}

// Finalising consumes the hash state, so call this once, after the last `update`.
Result<void> StreamVerifier::finish() {
  if (!sodium_ready()) return error("the cryptography library could not start");
  if (signature_.key_number != key_.key_number) return error("the package was signed with another key");

  if (signature_.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&state_->digest, digest.data(), digest.size());
    if (crypto_sign_verify_detached(signature_.signature.data(), digest.data(), digest.size(),
                                    key_.key.data()) != 0) {
      return error(std::string(no_match));
    }
    return check_global_signature(key_, signature_);
  }

  // [S]B = R + [h]A, with S canonical and R and A valid points of the main subgroup.
  const std::uint8_t* const r = signature_.signature.data();
  const std::uint8_t* const s = signature_.signature.data() + 32;
  std::array<std::uint8_t, crypto_hash_sha512_BYTES> wide{};
  crypto_hash_sha512_final(&state_->challenge, wide.data());
  std::array<std::uint8_t, crypto_core_ed25519_SCALARBYTES> h{};
  // Brings the 64-byte hash down to a scalar modulo the group order L.
  crypto_core_ed25519_scalar_reduce(h.data(), wide.data());
  // The reduction takes 64 bytes, so S is widened with zeros at its high, little-endian end. Only
  // S below L comes back unchanged: L + 5 would reduce to 5 and fail the comparison below.
  std::array<std::uint8_t, crypto_core_ed25519_NONREDUCEDSCALARBYTES> s_wide{};
  std::copy_n(s, 32, s_wide.begin());
  std::array<std::uint8_t, crypto_core_ed25519_SCALARBYTES> s_reduced{};
  crypto_core_ed25519_scalar_reduce(s_reduced.data(), s_wide.data());

  std::array<std::uint8_t, crypto_core_ed25519_BYTES> s_b{};
  std::array<std::uint8_t, crypto_core_ed25519_BYTES> h_a{};
  std::array<std::uint8_t, crypto_core_ed25519_BYTES> r_plus_h_a{};
  // The tests stop at the first failure, so S and both points are checked before the arithmetic
  // uses them. The `noclamp` forms are needed because clamping would alter bits of S and h and
  // break the equation.
  const bool holds = sodium_memcmp(s_reduced.data(), s, 32) == 0 &&
                     crypto_core_ed25519_is_valid_point(r) == 1 &&
                     crypto_core_ed25519_is_valid_point(key_.key.data()) == 1 &&
                     crypto_scalarmult_ed25519_base_noclamp(s_b.data(), s) == 0 &&
                     crypto_scalarmult_ed25519_noclamp(h_a.data(), h.data(), key_.key.data()) == 0 &&
                     crypto_core_ed25519_add(r_plus_h_a.data(), r, h_a.data()) == 0 &&
                     sodium_memcmp(r_plus_h_a.data(), s_b.data(), s_b.size()) == 0;
  if (!holds) return error(std::string(no_match));
  // Reached only once the data signature holds, as in `verify`.
  return check_global_signature(key_, signature_);
}

}  // namespace taluvex::minisign
