#include "minisign/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace taluvex::minisign {
namespace {

constexpr std::string_view trusted_comment_prefix = "trusted comment: ";
constexpr std::size_t public_key_size = 2 + 8 + 32;
constexpr std::size_t signature_size = 2 + 8 + 64;

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Error error(std::string reason) {
  return Error{std::move(reason)};
}

}  // namespace

std::optional<Bytes> decode_base64(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  Bytes bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> result;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    result.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return result;
}

Result<PublicKey> parse_public_key_file(std::string_view file) {
  const auto file_lines = lines(file);
  if (file_lines.size() < 2) return error("the public key has no key line");
  const auto decoded = decode_base64(file_lines[1]);
  if (!decoded) return error("the public key line is not Base64");
  if (decoded->size() != public_key_size) return error("the public key line has the wrong length");
  if ((*decoded)[0] != 'E' || ((*decoded)[1] != 'd' && (*decoded)[1] != 'D')) {
    return error("the public key has an unknown algorithm");
  }
  PublicKey key;
  std::copy_n(decoded->begin() + 2, key.key_number.size(), key.key_number.begin());
  std::copy_n(decoded->begin() + 10, key.key.size(), key.key.begin());
  return key;
}

Result<PublicKey> parse_public_key_base64(std::string_view base64_of_file) {
  const auto file = decode_base64(base64_of_file);
  if (!file) return error("the public key is not Base64");
  return parse_public_key_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<Signature> parse_signature_file(std::string_view file) {
  const auto file_lines = lines(file);
  if (file_lines.size() < 4) return error("the signature lacks a line");
  const auto decoded = decode_base64(file_lines[1]);
  if (!decoded) return error("the signature line is not Base64");
  if (decoded->size() != signature_size) return error("the signature line has the wrong length");
  if ((*decoded)[0] != 'E' || ((*decoded)[1] != 'd' && (*decoded)[1] != 'D')) {
    return error("the signature has an unknown algorithm");
  }
  if (!file_lines[2].starts_with(trusted_comment_prefix)) return error("the trusted comment line is missing");
  const auto global = decode_base64(file_lines[3]);
  if (!global) return error("the global signature is not Base64");
  if (global->size() != 64) return error("the global signature has the wrong length");

  Signature signature;
  signature.prehashed = (*decoded)[1] == 'D';
  std::copy_n(decoded->begin() + 2, signature.key_number.size(), signature.key_number.begin());
  std::copy_n(decoded->begin() + 10, signature.signature.size(), signature.signature.begin());
  signature.trusted_comment = std::string(file_lines[2].substr(trusted_comment_prefix.size()));
  std::copy_n(global->begin(), signature.global_signature.size(), signature.global_signature.begin());
  return signature;
}

Result<Signature> parse_signature_base64(std::string_view base64_of_file) {
  const auto file = decode_base64(base64_of_file);
  if (!file) return error("the signature is not Base64");
  return parse_signature_file(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<void> verify(const PublicKey& key, const Signature& signature, std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return error("the cryptography library could not start");
  if (signature.key_number != key.key_number) return error("the package was signed with another key");

  int verified = -1;
  if (signature.prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    verified =
        crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data());
  } else {
    verified =
        crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (verified != 0) return error("the signature does not match the package");

  Bytes signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), signed_comment.data(),
                                  signed_comment.size(), key.key.data()) != 0) {
    return error("the trusted comment does not match its signature");
  }
  return {};
}

}  // namespace taluvex::minisign
