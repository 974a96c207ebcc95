/*
 * Compares the assets built into the program with their source files on disk, then checks that
 * near-miss paths find nothing and that the packed icons unpack to PNG data.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "config/embedded_assets.h"

namespace {

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Assets, ServesTheThreeFrontEndFilesWithTheirTypes) {
  const std::string folder = FRONTEND_DIR;
  struct Case {
    const char* path;
    std::string file;
    const char* mime;
  };
  for (const auto& c :
       {Case{"/index.html", folder + "/index.html", "text/html"},
        Case{"/titlebar.html", folder + "/titlebar.html", "text/html"},
        Case{"/assets/wordmark.png", folder + "/assets/wordmark.png", "image/png"}}) {
    const auto asset = vesperia::assets::find(c.path);
    ASSERT_TRUE(asset) << c.path;
    EXPECT_EQ(asset->mime_type, c.mime);
    EXPECT_EQ(asset->bytes, read(c.file)) << c.path;
    EXPECT_FALSE(asset->bytes.empty());
  }
}

// Lookup is by exact path: a different case, a missing leading slash, a bare folder or an extra
// segment must all miss.
TEST(Assets, EveryOtherPathIsNotFound) {
  for (const char* path : {"/../settings.json", "/index.html/x", "/nope", "", "/", "index.html",
                           "/INDEX.HTML", "/assets/", "/16"}) {
    EXPECT_FALSE(vesperia::assets::find(path)) << path;
  }
}

TEST(Assets, WindowIconsUnpackToPngImages) {
  // Without this check an empty icon list would skip the loop and let the test pass.
  ASSERT_FALSE(vesperia::assets::embedded_icons().empty());
  for (const auto& icon : vesperia::assets::embedded_icons()) {
    const auto png = vesperia::assets::unpack(icon);
    ASSERT_TRUE(png);
    EXPECT_TRUE(png->starts_with("\x89PNG\r\n\x1a\n"));
  }
}

}  // namespace
