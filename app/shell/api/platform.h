// The one place that says which system the build is for, so no other code tests the compiler's
// platform macros.
#pragma once

#include <string_view>

namespace shell {

enum class Platform { Linux, Windows };

#ifdef _WIN32
inline constexpr Platform kPlatform = Platform::Windows;
#else
inline constexpr Platform kPlatform = Platform::Linux;
#endif

// The system's name as programs and pages read it: "linux", "windows".
constexpr std::string_view platform_id(Platform platform) {
  return platform == Platform::Windows ? "windows" : "linux";
}

}  // namespace shell
