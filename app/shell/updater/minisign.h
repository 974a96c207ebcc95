// minisign signatures: the public key, the signature file, and verification of a file's
// BLAKE2b-512 digest (the pre-hashed Ed25519 variant) and of the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/api/result.h"

namespace shell::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

inline constexpr std::size_t kDigestBytes = 64;  // BLAKE2b-512
using Digest = std::array<std::uint8_t, kDigestBytes>;

// Standard Base64 with padding; none for anything else.
Result<std::string> decode_base64(std::string_view text);

// The key as configured: the key file's text (a comment line and the key line) encoded once more
// in Base64. The plain key file text and the bare key line are taken as well.
Result<PublicKey> parse_public_key(std::string_view configured);

// The signature as a manifest carries it: the .minisig file's text in Base64 (or that text as is).
Result<Signature> parse_signature(std::string_view text);

// An incremental BLAKE2b-512 of a file's bytes, as minisign hashes them.
class Hasher {
 public:
  Hasher();
  void update(const void* data, std::size_t size);
  Digest finish();

 private:
  alignas(64) std::array<std::uint8_t, 384> state_{};
};

// Checks the key id, the signature of the digest and the signature of the trusted comment.
Status verify(const PublicKey& key, const Signature& signature, const Digest& digest);

}  // namespace shell::updater
