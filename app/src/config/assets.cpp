/*
 * Looks up compiled-in files by exact path and decompresses the match on each request; nothing is
 * cached.
 */
#include <brotli/decode.h>

#include "config/embedded_assets.h"

namespace vesperia::assets {

std::optional<std::string> unpack(const EmbeddedAsset& asset) {
  std::string bytes(asset.original_size, '\0');
  size_t size = bytes.size();
  // `size` passes the buffer's capacity in and the written length out, so the check below also
  // refuses data shorter than its recorded size.
  const auto result = BrotliDecoderDecompress(asset.size, asset.data, &size,
                                              reinterpret_cast<uint8_t*>(bytes.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.original_size) return std::nullopt;
  return bytes;
}

std::optional<shell::Asset> find(std::string_view path) {
  for (const auto& asset : embedded()) {
    if (asset.path != path) continue;
    auto bytes = unpack(asset);
    if (!bytes) return std::nullopt;
    return shell::Asset{std::move(*bytes), std::string(asset.mime_type)};
  }
  return std::nullopt;
}

}  // namespace vesperia::assets
