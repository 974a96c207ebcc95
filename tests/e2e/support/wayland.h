// Looking at a session's headless Wayland compositor from outside. A Wayland client sees only
// its own windows, so the screen is read through the compositor's screenshooter.
#pragma once

#include "image.h"
#include "result.h"

namespace e2e {

class Session;

// The whole screen as the compositor last drew it.
Result<Image> wayland_screenshot(const Session& session);

}  // namespace e2e
