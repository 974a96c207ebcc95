// The window chrome the platform draws around a window's content: its icons and the colours of
// the title bar the toolkit draws.
#pragma once

#include <cstdint>

#include "shell/api/geometry.h"

namespace shell {

// A decoded window icon of one pixel size; shared by every window that shows it.
class Icon {
 public:
  virtual ~Icon() = default;
  virtual std::uint32_t size() const = 0;
};

struct FrameColors {
  Color caption;  // title bar background
  Color text;     // title and title bar buttons
  Color border;   // the window's outline and the title bar's lower edge
};

}  // namespace shell
