// Looking at a session's headless Wayland compositor from outside. A Wayland client sees only
// its own windows, so the screen is read through the compositor's screenshooter.
#pragma once

#include <cstdint>

#include "image.h"
#include "result.h"

namespace e2e {

class Session;

// The plain colour of the session's desktop, where no window and no panel is.
inline constexpr std::uint32_t kWaylandBackground = 0x203040;

// The whole screen as the compositor last drew it.
Result<Image> wayland_screenshot(const Session& session);

}  // namespace e2e
