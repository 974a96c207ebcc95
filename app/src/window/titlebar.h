// The native chrome of every top-level window: its icons at the sizes the window needs, and the
// colours of the title bar where the toolkit draws one.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "shell/api/shell.h"

namespace vesperia::titlebar {

inline constexpr shell::FrameColors kFrameColors{
    .caption = {0x14, 0x0B, 0x1E, 255},
    .text = {0xF1, 0xEE, 0xF6, 255},
    .border = {0x25, 0x1B, 0x31, 255},
};

// Pixel sizes of the icons a window at `scale` needs: the large and the small icon (32 and
// 16 DIP), and the largest image, which task switchers and docks scale down.
std::vector<std::uint32_t> icon_sizes(double scale);

// Loaded icons by pixel size, shared by all windows and kept for the life of the process.
class IconCache {
 public:
  // The process-wide cache.
  static IconCache& shared();

  // The icon of `size` pixels, loaded on first use from the embedded image of that size (or the
  // next larger one, scaled down).
  shell::Result<std::shared_ptr<const shell::Icon>> get(shell::App& app, std::uint32_t size);

 private:
  std::mutex lock_;
  std::map<std::uint32_t, std::shared_ptr<const shell::Icon>> icons_;
};

// Sets the window's icons and frame colours. A missing icon is logged and skipped; colours that
// cannot be applied leave the desktop's own.
void apply_chrome(shell::App& app, shell::Window& window, IconCache& cache = IconCache::shared());

}  // namespace vesperia::titlebar
