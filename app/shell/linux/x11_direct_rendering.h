// Whether an X server lets its clients render OpenGL on a graphics processor.
#pragma once

#include <optional>
#include <string>

namespace shell::gtk {

// Whether the X server on `display` (DISPLAY's form; empty for DISPLAY itself) offers direct
// rendering: DRI3 or DRI2 (Mesa's drivers) or NVIDIA's GLX. Without any of them a client's
// OpenGL renders on the processor (virtual displays such as Xvfb and Xvnc, a server without a
// graphics driver). Nothing when the server cannot be reached. One short round trip.
std::optional<bool> x11_offers_direct_rendering(const std::string& display = {});

}  // namespace shell::gtk
