// Which page may call which native command: grants by command, window, web view and page origin,
// which the application hands to the shell with its configuration.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The shell's own commands that pages can be granted.
inline constexpr std::string_view kStartDraggingCommand = "window.start_dragging";
inline constexpr std::string_view kToggleMaximizeCommand = "window.toggle_maximize";

struct CommandGrant {
  std::vector<std::string> commands;
  std::vector<std::string> windows;   // labels; a trailing "*" matches any ending ("popup-*")
  std::vector<std::string> webviews;  // labels, or empty for every web view of those windows
  bool asset_origin = false;          // pages of the asset origin
  // "scheme://host:port/path" patterns over the page URL; "*" in the port is any port, a leading
  // "*." in the host is any subdomain, a trailing "*" in the path is any rest of the path.
  std::vector<std::string> url_patterns;
  // Only calls from a page's main frame, as the engine reports it; never from its iframes.
  bool main_frame_only = false;
};

}  // namespace shell
