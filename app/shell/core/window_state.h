// Remembers a window's size, position and maximised state across runs, in a small JSON file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/api/result.h"

namespace shell {

struct WindowStateConfig {
  std::string file_name;  // in the application's configuration folder
  std::string label;      // the one window whose state is kept
};

// Logical pixels; the position is the window's top-left corner on the screen.
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
  bool operator==(const WindowGeometry&) const = default;
};

// Where a window of `geometry`'s size sits centred in `area` (a screen's part that panels leave
// free), made no larger than that area: a window the size of the screen or more would otherwise
// have its title bar under a top panel or above the screen.
WindowGeometry centred_within(WindowGeometry geometry, const WindowGeometry& area);

// The saved geometry of the window `label`; none when the file is missing, broken or has none.
std::optional<WindowGeometry> load_window_state(const std::filesystem::path& file,
                                                const std::string& label);
// The same from the file's text.
std::optional<WindowGeometry> parse_window_state(std::string_view text, const std::string& label);
// Saves the geometry of `label`, keeping what the file holds for other windows.
Status save_window_state(const std::filesystem::path& file, const std::string& label,
                         const WindowGeometry& geometry);

}  // namespace shell
