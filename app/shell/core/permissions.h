// Every call of a native command is checked against the grants before any command code runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/api/command_grant.h"

namespace shell {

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
