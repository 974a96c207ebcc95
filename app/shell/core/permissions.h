// Which page may call which native command: grants by command, window, web view and page origin.
// Every call is checked against them before any command code runs.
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

struct CommandCaller {
  std::string command;
  std::string webview;
  std::string window;
  std::string page_url;    // the calling document's URL, as the engine reports it
  bool main_frame = true;  // whether that document is the page's main frame, as the engine says
};

// True when one grant covers the call. `asset_origin` is the asset origin ("asset://host").
bool command_allowed(const std::vector<CommandGrant>& grants, const CommandCaller& caller,
                     std::string_view asset_origin);

// Whether an absolute URL is of `origin` ("scheme://host[:port]"): same scheme, host and port.
bool same_origin(std::string_view origin, std::string_view url);

// Whether an absolute URL matches one pattern; exposed for tests.
bool url_matches(std::string_view pattern, std::string_view url);

}  // namespace shell
