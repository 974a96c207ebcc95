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

// The saved geometry of the window `label`; none when the file is missing, broken or has none.
std::optional<WindowGeometry> load_window_state(const std::filesystem::path& file,
                                                const std::string& label);
// The same from the file's text.
std::optional<WindowGeometry> parse_window_state(std::string_view text, const std::string& label);
// Saves the geometry of `label`, keeping what the file holds for other windows.
Status save_window_state(const std::filesystem::path& file, const std::string& label,
                         const WindowGeometry& geometry);

}  // namespace shell
