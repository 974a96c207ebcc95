/*
 * Parses minisign keys and signatures and checks them with libsodium. Both parsers strip an
 * optional outer Base64 layer, split the text into lines and cut the decoded key or signature line
 * at fixed offsets: two bytes of algorithm, eight of key id, then the payload. A caller feeds the
 * file through Hasher, takes the digest from finish and passes it to verify with the parsed key
 * and signature. The trusted comment is plain unproven text until verify has succeeded.
 */
#include "minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace shell::updater {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";

// sodium_init returns 1 when the library was already initialised, so only a negative value is a
// failure. The static runs it once, even with several threads calling.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Lines ended by "\n" (a "\r" before it is dropped); a last line without one counts too.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Base64 of exactly `size` bytes.
Result<std::string> decode_exact(std::string_view text, std::size_t size, std::string_view what) {
  // The length check lets callers copy from fixed offsets without checking bounds again.
  auto bytes = decode_base64(text);
  if (!bytes || bytes->size() != size) return make_error("malformed " + std::string(what));
  return bytes;
}

// A key line: "Ed", the key id and the key, in Base64.
Result<PublicKey> parse_key_line(std::string_view line) {
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key.
  auto bytes = decode_exact(trim(line), 42, "public key");
  if (!bytes) return bytes.error();
  if (bytes->compare(0, 2, "Ed") != 0) return make_error("unsupported public key algorithm");
  PublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

Result<PublicKey> parse_key_text(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) return parse_key_line(lines[1]);
  return make_error("malformed public key");
}

}  // namespace

// Room for the decoded bytes is rounded up: 56 characters give 45 bytes of buffer for 42 of data,
// and the added 3 cover a length that is not a multiple of 4. No characters are ignored, so a
// space or line break inside the text fails.
Result<std::string> decode_base64(std::string_view text) {
  if (!sodium_ready()) return make_error("libsodium failed to initialise");
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports success even when it stopped early, so the end must
  // also be compared with the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return make_error("invalid Base64");
  }
  bytes.resize(length);
  return bytes;
}

Result<PublicKey> parse_public_key(std::string_view configured) {
  const auto text = trim(configured);
  if (text.empty()) return make_error("no public key");
  if (text.starts_with(kUntrustedPrefix)) return parse_key_text(text);
  // A bare key line is 42 bytes in Base64, 42 / 3 * 4 = 56 characters. An encoded key file cannot
  // be mistaken for one: its comment prefix, line break and key line alone are 76 bytes, or 104
  // characters.
  if (text.size() == 56) return parse_key_line(text);
  auto decoded = decode_base64(text);
  if (!decoded) return make_error("malformed public key");
  return parse_key_text(*decoded);
}

Result<Signature> parse_signature(std::string_view encoded) {
  // `text` and the lines cut from it may point into this string, so it must outlive them; that is
  // also why the trusted comment is copied into the result.
  std::string decoded;
  auto text = trim(encoded);
  if (!text.starts_with(kUntrustedPrefix)) {
    auto bytes = decode_base64(text);
    if (!bytes) return make_error("malformed signature");
    decoded = std::move(*bytes);
    text = decoded;
  }
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return make_error("malformed signature");
  }
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  auto main = decode_exact(trim(lines[1]), 74, "signature");
  if (!main) return main.error();
  // "ED" signs the file's BLAKE2b-512 digest; "Ed" (the file itself) is not accepted.
  if (main->compare(0, 2, "ED") != 0) return make_error("unsupported signature algorithm");
  auto global = decode_exact(trim(lines[3]), 64, "trusted comment signature");
  if (!global) return global.error();

  Signature signature;
  std::memcpy(signature.key_id.data(), main->data() + 2, 8);
  std::memcpy(signature.signature.data(), main->data() + 10, 64);
  // Not trimmed: the global signature covers the comment byte for byte, so dropping a trailing
  // space would make verify fail.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::memcpy(signature.global_signature.data(), global->data(), 64);
  return signature;
}

Hasher::Hasher() {
  // The state is kept as raw bytes in the header, so this stops the build if libsodium's own state
  // type would not fit.
  static_assert(sizeof(crypto_generichash_state) <= sizeof(state_));
  (void)sodium_ready();
  crypto_generichash_init(reinterpret_cast<crypto_generichash_state*>(state_.data()), nullptr, 0,
                          kDigestBytes);
}

void Hasher::update(const void* data, std::size_t size) {
  crypto_generichash_update(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                            static_cast<const unsigned char*>(data), size);
}

// Ends the hash: the state cannot take more data afterwards, so use a new Hasher for each file.
Digest Hasher::finish() {
  Digest digest{};
  crypto_generichash_final(reinterpret_cast<crypto_generichash_state*>(state_.data()),
                           digest.data(), digest.size());
  return digest;
}

Status verify(const PublicKey& key, const Signature& signature, const Digest& digest) {
  if (!sodium_ready()) return make_error("libsodium failed to initialise");
  if (key.key_id != signature.key_id) {
    return make_error("the signature was made with a different key");
  }
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                  key.key.data()) != 0) {
    return make_error("signature verification failed");
  }
  // The second signature covers the 64 signature bytes followed by the comment, so a 30-byte
  // comment makes a 94-byte message. This ties the comment to this one file signature; a comment
  // taken from another release does not verify.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return make_error("the trusted comment's signature is not valid");
  }
  return {};
}

}  // namespace shell::updater
