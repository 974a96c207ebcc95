/*
 * Gives a window its icons and frame colours. The window's scale decides the pixel sizes; each
 * size is asked of the cache, which on a miss picks an embedded image, unpacks it and has the app
 * load it at that size. The cache is shared between windows and its map is touched only under its
 * lock. Icons and colours are independent: a failure in one is logged and does not stop the other.
 */
#include "window/titlebar.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/logging.h"
#include "config/embedded_assets.h"
#include "window/frame.h"

namespace vesperia::titlebar {
namespace {

constexpr double kLargeIcon = 32;  // DIP
constexpr double kSmallIcon = 16;  // DIP

std::uint32_t image_size(const assets::EmbeddedAsset& icon) {
  // Embedded icons are named by their pixel size: "/16", "/256".
  std::uint32_t size = 0;
  for (const char c : icon.path.substr(1)) {
    // 0 marks a name that is not a plain number; source_for skips such images, and they cannot
    // raise the maximum in icon_sizes.
    if (c < '0' || c > '9') return 0;
    size = size * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return size;
}

// The embedded image of exactly `size` pixels, else the smallest larger one, else the largest.
const assets::EmbeddedAsset* source_for(std::uint32_t size) {
  const assets::EmbeddedAsset* best = nullptr;
  for (const auto& icon : assets::embedded_icons()) {
    const auto own = image_size(icon);
    if (own == 0) continue;
    if (!best) {
      best = &icon;
      continue;
    }
    const auto current = image_size(*best);
    const bool fits = own >= size, current_fits = current >= size;
    // The result does not depend on the order of the images. For size 32 among 16, 48 and 256, 48
    // replaces 16 because it is large enough, and 256 does not replace 48 because it is further
    // from the target.
    if ((fits && (!current_fits || own < current)) || (!fits && !current_fits && own > current)) {
      best = &icon;
    }
  }
  return best;
}

shell::Result<std::shared_ptr<const shell::Icon>> load(shell::App& app, std::uint32_t size) {
  const auto* source = source_for(size);
  if (!source) return shell::make_error("no icon image embedded");
  const auto png = assets::unpack(*source);
  if (!png) return shell::make_error("the embedded image does not unpack");
  return app.load_icon(*png, size);
}

void apply_icons(shell::App& app, shell::Window& window, IconCache& cache) {
  std::vector<std::shared_ptr<const shell::Icon>> icons;
  for (const auto size : icon_sizes(window.scale_factor().value_or(1.0))) {
    auto icon = cache.get(app, size);
    if (!icon) {
      log_warn(target::kTitlebar,
               "window icon " + std::to_string(size) + "px not loaded: " + icon.error().message);
      continue;
    }
    icons.push_back(std::move(*icon));
  }
  // When every size failed, the window's present icons are left alone.
  if (!icons.empty()) (void)window.set_icons(icons);
}

}  // namespace

std::vector<std::uint32_t> icon_sizes(double scale) {
  // NaN, infinity and scales below 1 count as 1.
  const double s = std::isfinite(scale) && scale > 1 ? scale : 1.0;
  std::uint32_t largest = 0;
  for (const auto& icon : assets::embedded_icons()) largest = std::max(largest, image_size(icon));
  std::vector<std::uint32_t> sizes{frame::scaled(kLargeIcon, s), frame::scaled(kSmallIcon, s)};
  // Added only when larger than the large icon, so that size is not listed twice; without a usable
  // image it stays 0 and is left out.
  if (largest > sizes.front()) sizes.push_back(largest);
  return sizes;
}

IconCache& IconCache::shared() {
  static IconCache cache;
  return cache;
}

shell::Result<std::shared_ptr<const shell::Icon>> IconCache::get(shell::App& app,
                                                                 std::uint32_t size) {
  {
    std::lock_guard lock(lock_);
    if (const auto found = icons_.find(size); found != icons_.end()) return found->second;
  }
  // Loaded outside the lock; when two threads race, the first icon stored is the one kept.
  auto loaded = load(app, size);
  // Failures are not stored, so the next request for this size tries again.
  if (!loaded) return loaded;
  std::lock_guard lock(lock_);
  // If another thread stored this size meanwhile, try_emplace leaves that entry in place and the
  // caller receives it instead of its own.
  return icons_.try_emplace(size, std::move(*loaded)).first->second;
}

void apply_chrome(shell::App& app, shell::Window& window, IconCache& cache) {
  apply_icons(app, window, cache);
  if (const auto coloured = window.set_frame_colors(kFrameColors); !coloured) {
    shell::log(shell::LogLevel::Debug, target::kTitlebar,
               "title bar colour not applied (no title bar drawn by the toolkit): " +
                   coloured.error().message);
  }
}

}  // namespace vesperia::titlebar
