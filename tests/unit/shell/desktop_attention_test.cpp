/*
 * Checks that GNOME has to be a whole name in the colon-separated desktop list: ubuntu:GNOME shows
 * urgency as a banner, while NOTGNOME and GNOME-Flashback do not.
 */
#include "shell/core/desktop_attention.h"

#include <gtest/gtest.h>

namespace {

TEST(DesktopAttention, OnlyGnomeShellShowsUrgencyAsABannerOfItsOwn) {
  const struct {
    const char* desktops;
    bool banner;
  } cases[] = {
      {"GNOME", true}, {"ubuntu:GNOME", true}, {"GNOME-Classic:GNOME", true},
      {"KDE", false},  {"XFCE", false},        {"X-Cinnamon", false},
      {"", false},     {"NOTGNOME", false},    {"GNOME-Flashback", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::urgency_shows_as_banner(c.desktops), c.banner) << c.desktops;
  }
}

}  // namespace
