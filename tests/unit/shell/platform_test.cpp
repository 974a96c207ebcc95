// The one header that names the system the build is for, checked against the compiler's own
// view of it: pages and the tray read these names. No application module asks the compiler.
#include "shell/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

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

// "file:line" for each preprocessor line of the application's modules that tests a platform
// macro (_WIN32, __linux__, __APPLE__, _MSC_VER, __MINGW32__, …).
std::vector<std::string> platform_tests(const fs::path& src) {
  static const std::regex test(
      R"(^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|_MSC_VER|__MINGW32__|__MINGW64__|__CYGWIN__)\b)");
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto& file = entry.path();
    if (file.extension() != ".h" && file.extension() != ".cpp") continue;
    std::ifstream in(file);
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      if (std::regex_search(line, test)) {
        found.push_back(file.lexically_relative(src).generic_string() + ":" +
                        std::to_string(number));
      }
    }
  }
  std::ranges::sort(found);
  return found;
}

TEST(Platform, NoApplicationModuleTestsThePlatformItself) {
  EXPECT_EQ(platform_tests(fs::path(APP_SOURCE_DIR) / "src"), std::vector<std::string>{});
}

TEST(Platform, EveryKindOfPlatformTestIsFound) {
  const auto src = fs::path(testing::TempDir()) / "platform_src";
  fs::remove_all(src);
  fs::create_directories(src / "pages");
  std::ofstream(src / "pages" / "a.cpp") << "#ifdef _WIN32\n#endif\n  #  if defined(__linux__)\n"
                                            "#elif __APPLE__\n#endif\n";
  std::ofstream(src / "b.h")
      << "#if !defined(_MSC_VER) && X\n#endif\n"
         "// _WIN32 in a comment\nint _WIN32x;\n#include \"shell/platform.h\"\n";
  EXPECT_EQ(platform_tests(src),
            (std::vector<std::string>{"b.h:1", "pages/a.cpp:1", "pages/a.cpp:3", "pages/a.cpp:4"}));
  fs::remove_all(src);
}

}  // namespace
