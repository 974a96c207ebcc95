// The front-end files compiled into the executable, Brotli-compressed.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "shell/api/config.h"

namespace vesperia::assets {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  std::string_view mime_type;
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

std::span<const EmbeddedAsset> embedded();        // the front-end files, generated at build time
std::span<const EmbeddedAsset> embedded_icons();  // the window icons, generated at build time

// The decompressed bytes of one embedded file, or none when it does not unpack.
std::optional<std::string> unpack(const EmbeddedAsset& asset);

// The decompressed file served under `path`, or none for any other path.
std::optional<shell::Asset> find(std::string_view path);

}  // namespace vesperia::assets
