// The update manifest, minisign signatures and public keys, and versions: everything the updater
// reads from the network or the configuration.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/updater/manifest.h"
#include "shell/updater/minisign.h"
#include "shell/updater/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace shell::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const Version current = *parse_version("0.1.1");
  (void)read_manifest(text, current, {"linux-x86_64-tar", "linux-x86_64"});
  if (auto version = parse_version(text)) (void)compare(*version, current);
  if (auto signature = parse_signature(text)) {
    if (auto key = parse_public_key(text)) (void)verify(*key, *signature, Digest{});
  }
  (void)parse_public_key(text);
  return 0;
}
