// The one header that names the system the build is for, checked against the compiler's own
// view of it: pages and the tray read these names.
#include "shell/platform.h"

#include <gtest/gtest.h>

namespace {

TEST(Platform, NamesTheSystemTheBuildIsFor) {
#ifdef _WIN32
  EXPECT_EQ(shell::kPlatform, shell::Platform::Windows);
  EXPECT_EQ(shell::kPlatformId, "windows");
  EXPECT_EQ(shell::kStartWithSystemLabel, "Iniciar con Windows");
#else
  EXPECT_EQ(shell::kPlatform, shell::Platform::Linux);
  EXPECT_EQ(shell::kPlatformId, "linux");
  EXPECT_EQ(shell::kStartWithSystemLabel, "Iniciar con el sistema");
#endif
}

}  // namespace
