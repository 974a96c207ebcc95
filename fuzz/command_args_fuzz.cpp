// What a page sends with a command call: the name (any bytes, NUL included) and the JSON
// arguments, decoded and checked against the grants before any command runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/api/asset_origin.h"
#include "shell/core/command_call.h"
#include "shell/core/permissions.h"
#include "startup/lib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // name \xff arguments \xff page URL: 0xFF never occurs in UTF-8, so it splits cleanly.
  const auto first = input.find('\xff');
  const auto name = input.substr(0, first);
  const auto rest = first == std::string_view::npos ? std::string_view{} : input.substr(first + 1);
  const auto second = rest.find('\xff');
  const auto args = rest.substr(0, second);
  const auto url = second == std::string_view::npos ? std::string_view{} : rest.substr(second + 1);

  const auto decoded = shell::decode_command_args(args);
  if (decoded && !decoded->is_object()) std::abort();
  const auto printable = shell::printable_command(name);
  if (printable.find('\0') != std::string::npos) std::abort();

  static const auto grants = vesperia::command_grants();
  const shell::CommandCaller caller{std::string(name), "site", "main", std::string(url)};
  const bool allowed = shell::command_allowed(grants, caller, shell::kAssetOrigin);
  if (allowed && name.find('\0') != std::string_view::npos) std::abort();
  if (allowed && url.empty()) std::abort();
  return 0;
}
