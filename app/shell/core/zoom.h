// The zoom levels a user steps through with the zoom keys, as browsers offer them.
#pragma once

#include <array>

namespace shell {

// Page zoom factors, smallest first; 1 is the page's own size.
inline constexpr std::array<double, 13> kZoomSteps{0.3,  0.5, 0.67, 0.8, 0.9, 1.0, 1.1,
                                                   1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

// The next step above (direction > 0) or below (direction < 0) the current factor, which need
// not be a step itself; the current factor clamped to the steps when there is none further.
double next_zoom_step(double current, int direction);

}  // namespace shell
