// Which system this build is for: the one place that says it, so no other code tests the
// compiler's platform macros, and what the application tells users and pages about it.
#pragma once

#include <string_view>

namespace shell {

enum class Platform { Linux, Windows };

#ifdef _WIN32
inline constexpr Platform kPlatform = Platform::Windows;
#else
inline constexpr Platform kPlatform = Platform::Linux;
#endif

// The system's name as pages read it ("linux", "windows").
inline constexpr std::string_view kPlatformId =
    kPlatform == Platform::Windows ? "windows" : "linux";

// The label of the toggle that starts the app with the session: Windows is named; a Linux
// desktop has no one name a user would know it by.
inline constexpr std::string_view kStartWithSystemLabel =
    kPlatform == Platform::Windows ? "Iniciar con Windows" : "Iniciar con el sistema";

}  // namespace shell
