// The shell's zoom steps and spell checking languages.
#include <gtest/gtest.h>

#include "shell/core/spelling.h"
#include "shell/core/zoom.h"

namespace {

TEST(NextZoomStep, StepsLikeABrowserAndStopsAtTheEnds) {
  struct Case {
    double current;
    int direction;
    double expected;
  };
  // At an end the step stays put, and a factor outside the range goes to the nearest end whatever
  // the direction: 5.0 gives 3.0 even when zooming in.
  const Case cases[] = {
      {1.0, 1, 1.1},
      {1.1, 1, 1.25},
      {1.0, -1, 0.9},
      {0.9, -1, 0.8},
      {3.0, 1, 3.0},
      {0.3, -1, 0.3},
      {2.5, 1, 3.0},
      {0.5, -1, 0.3},
      {1.0004, 1, 1.1},  // a factor the engine
                         // rounded is still its
                         // step
      {1.05, 1, 1.1},
      {1.05, -1, 1.0},  // between steps: the neighbours
      {5.0, 1, 3.0},
      {5.0, -1, 3.0},
      {0.1, 1, 0.3},
      {0.1, -1, 0.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.current << " by " << c.direction);
    EXPECT_DOUBLE_EQ(shell::next_zoom_step(c.current, c.direction), c.expected);
  }
}

TEST(NextZoomStep, StepsFromTheSmallestToTheLargestAndBack) {
  double zoom = 1.0;
  int steps_up = 0;
  // Runs until a step changes nothing. That last call is counted too: eight calls from 1.0, seven
  // of which moved, hence the subtraction below.
  for (double last = 0; zoom != last; ++steps_up) {
    last = zoom;
    zoom = shell::next_zoom_step(zoom, 1);
  }
  EXPECT_EQ(zoom, 3.0);
  EXPECT_EQ(steps_up - 1, 7);  // 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3
  // Twelve steps are enough to get from 3.0 to the bottom.
  for (int i = 0; i < 12; ++i) zoom = shell::next_zoom_step(zoom, -1);
  EXPECT_EQ(zoom, 0.3);
}

TEST(SpellingLanguages, TheApplicationsFirstThenTheDesktopsOnceEach) {
  struct Case {
    std::vector<std::string> desktop;  // as the locale settings give them, most wanted first
    std::vector<std::string> expected;
  };
  // Encoding and modifier are cut off before duplicates are dropped, so de_DE@euro and de_DE give
  // one de_DE. C and POSIX name no language, and names of the wrong form, such as EN_us or
  // en_USAA, are skipped.
  const Case cases[] = {
      {{}, {"es_ES"}},
      {{"C"}, {"es_ES"}},
      {{"POSIX", "C.UTF-8"}, {"es_ES"}},
      {{"en_US.UTF-8", "en_US", "en.UTF-8", "en", "C"}, {"es_ES", "en_US", "en"}},
      {{"es_ES.UTF-8", "es_ES", "es", "C"}, {"es_ES", "es"}},
      {{"de_DE@euro", "de_DE", "de@euro", "de", "C"}, {"es_ES", "de_DE", "de"}},
      {{"../../etc/x", "en_US;rm", "EN_us", "e", "en_USAA", "pt_BR:fr_FR"}, {"es_ES"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.desktop));
    EXPECT_EQ(shell::spelling_languages({"es_ES"}, c.desktop), c.expected);
  }
}

}  // namespace
