/*
 * Checks that centred_within shares the space left over equally around a window, and cuts the
 * window down where the area is smaller.
 */
#include "shell/core/window_state.h"

#include <gtest/gtest.h>

namespace {

using shell::WindowGeometry;

struct Placement {
  const char* what;
  WindowGeometry window;
  WindowGeometry area;
  WindowGeometry placed;
};

// A first start's window, centred in the part of the screen the panels leave free.
TEST(WindowPlacement, AWindowIsCentredInTheFreeAreaAndNeverLargerThanIt) {
  // In the first case x is (1920 - 1280) / 2 = 320 and y is 27 + 253 / 2 = 153, the half pixel
  // dropped. The area's own offset is added, so the last case gives 1968 + 296 = 2264.
  const Placement cases[] = {
      {"fits: centred below a top panel",
       {0, 0, 1280, 800},
       {0, 27, 1920, 1053},
       {320, 153, 1280, 800}},
      {"the screen's size, with a top panel: fitted below it",
       {0, 0, 1280, 800},
       {0, 27, 1280, 773},
       {0, 27, 1280, 773}},
      {"a small laptop screen", {0, 0, 1280, 800}, {0, 0, 1366, 768}, {43, 0, 1280, 768}},
      {"a screen right of another, with a left panel",
       {0, 0, 1280, 800},
       {1968, 0, 1872, 1080},
       {2264, 140, 1280, 800}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::centred_within(c.window, c.area), c.placed) << c.what;
  }
}

}  // namespace
