// Where the shell serves the application's embedded files: a scheme of its own and a host that
// never resolves, so no network URL can pass for the asset origin.
#pragma once

#include <string_view>

namespace shell {

inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetHost = "shell.invalid";
inline constexpr std::string_view kAssetOrigin = "asset://shell.invalid";

}  // namespace shell
