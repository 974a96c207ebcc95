// Log targets of the application's modules, and shorthands for the levels it writes.
#pragma once

#include <string_view>

#include "shell/api/log.h"

namespace vesperia {

namespace target {
// The other targets extend this name with "::", so a filter working on prefixes can cover them all
// through it.
inline constexpr std::string_view kLib = "vesperia_desktop_lib";
inline constexpr std::string_view kFrame = "vesperia_desktop_lib::frame";
inline constexpr std::string_view kTitlebar = "vesperia_desktop_lib::titlebar";
inline constexpr std::string_view kHooks = "vesperia_desktop_lib::hooks";
inline constexpr std::string_view kNotify = "vesperia_desktop_lib::notify";
inline constexpr std::string_view kSettings = "vesperia_desktop_lib::settings";
inline constexpr std::string_view kTray = "vesperia_desktop_lib::tray";
inline constexpr std::string_view kPtt = "vesperia_desktop_lib::ptt";
inline constexpr std::string_view kRecovery = "vesperia_desktop_lib::recovery";
}  // namespace target

// Both arguments are views handed straight on, so their text must stay alive until the call
// returns.
inline void log_info(std::string_view target, std::string_view message) {
  shell::log(shell::LogLevel::Info, target, message);
}

// Defined inline, like log_info, because several source files may include this header without
// breaking the one-definition rule.
inline void log_warn(std::string_view target, std::string_view message) {
  shell::log(shell::LogLevel::Warn, target, message);
}

}  // namespace vesperia
