// Pixels read back from the display server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace e2e {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0xRRGGBB, row after row

  std::uint32_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
  // Writes a PNG, for looking at what a failing test saw.
  bool save_png(const std::filesystem::path& path) const;
  static std::optional<Image> load_png(const std::filesystem::path& path);
};

}  // namespace e2e
