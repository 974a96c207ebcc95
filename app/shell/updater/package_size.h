// How large an update package may be, downloaded or handed to the privileged helper.
#pragma once

#include <cstddef>

namespace shell::updater {

inline constexpr std::size_t kMaxPackageBytes = std::size_t{256} << 20;  // far above any installer

}  // namespace shell::updater
