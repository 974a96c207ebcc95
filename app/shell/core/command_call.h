// Decoding what a page sends with a command call, before any command code sees it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "shell/api/result.h"

namespace shell {

// The arguments of a call: JSON text that must hold an object (the page's `{}` when it passed
// none). Anything else is refused with "invalid arguments".
Result<nlohmann::json> decode_command_args(std::string_view text);

// A command name as an error message may show it: control characters (NUL among them) escaped,
// so the message shows the whole name the page sent.
std::string printable_command(std::string_view name);

}  // namespace shell
