// The site's live video in the engine as installed: an H.264/AAC clip, played from its file and
// through Media Source Extensions as the site's player feeds it, reaches its third second with a
// picture on the screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app_fixture.h"

namespace {

using namespace std::chrono_literals;

// The clip's colour (0x2080c0), as the engine may round it after decoding.
bool clip_colour(int r, int g, int b) {
  return std::abs(r - 0x20) <= 24 && std::abs(g - 0x80) <= 24 && std::abs(b - 0xc0) <= 24;
}

class MediaTest : public AppFixture {
 protected:
  e2e::SessionOptions session_options() const override {
    auto options = AppFixture::session_options();
    options.devsite_media = E2E_MEDIA_DIR;
    return options;
  }

  // The video probe page's report of `event`, once there is one.
  std::optional<nlohmann::json> report(const std::string& event) {
    for (const auto& text : e2e::site_events(session())) {
      auto found = nlohmann::json::parse(text, nullptr, false);
      if (found.value("type", "") == "video" && found.value("event", "") == event) return found;
    }
    return std::nullopt;
  }

  void plays_past_its_third_second(const std::string& mode) {
    auto app = launch({"vesperia://pruebas/video?modo=" + mode});
    const auto window = e2e::wait_for_shown_window(display(), app.pid());
    ASSERT_TRUE(window) << app.stderr_text();
    ASSERT_TRUE(e2e::wait_until([&] { return report("third-second") || report("error"); }, 90s))
        << app.stderr_text();
    const auto support = report("support");
    ASSERT_TRUE(support);
    EXPECT_NE(support->value("canPlay", ""), "") << "the engine cannot play H.264/AAC";
    EXPECT_TRUE(support->value("mse", false)) << "Media Source refuses H.264/AAC";
    ASSERT_FALSE(report("error")) << report("error")->dump();

    const auto third = *report("third-second");
    EXPECT_GE(third.value("position", 0.0), 3.0);
    EXPECT_EQ(third.value("width", 0), 320);
    EXPECT_EQ(third.value("height", 0), 240);
    const auto colour = third.value("color", std::vector<int>{0, 0, 0});
    ASSERT_EQ(colour.size(), 3u);
    EXPECT_TRUE(clip_colour(colour[0], colour[1], colour[2])) << third.dump();
    EXPECT_GE(third.value("frames", 0), 50) << third.dump();  // 25 a second
    // The tone is an eighth of full scale.
    EXPECT_GT(third.value("level", 0.0), 0.05) << "the sound was not decoded: " << third.dump();

    // And the picture is on the screen: most of the 320x240 video is the clip's colour.
    const auto shot = display().screenshot(*window);
    ASSERT_TRUE(shot) << shot.error();
    int lit = 0;
    for (const auto pixel : shot->pixels) {
      lit += clip_colour(static_cast<int>(pixel >> 16), static_cast<int>((pixel >> 8) & 0xff),
                         static_cast<int>(pixel & 0xff));
    }
    EXPECT_GT(lit, 320 * 240 / 2);
  }
};

TEST_F(MediaTest, AnH264AacClipPlaysFromItsFile) {
  plays_past_its_third_second("archivo");
}

TEST_F(MediaTest, AnH264AacClipPlaysThroughMediaSource) {
  plays_past_its_third_second("mse");
}

}  // namespace
