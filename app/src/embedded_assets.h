// The front-end files compiled into the executable, Brotli-compressed.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "shell/config.h"

namespace vesperia::assets {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html"
  std::string_view mime_type;
  const unsigned char* data;
  std::size_t size;
  std::size_t original_size;
};

std::span<const EmbeddedAsset> embedded();  // generated at build time

// The decompressed file served under `path`, or none for any other path.
std::optional<shell::Asset> find(std::string_view path);

}  // namespace vesperia::assets
