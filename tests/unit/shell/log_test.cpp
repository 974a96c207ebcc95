#include "shell/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

using namespace std::literals;

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The records' local time is UTC from here on.
void use_utc() {
#ifdef _WIN32
  _putenv_s("TZ", "UTC");
  _tzset();
#else
  setenv("TZ", "UTC", 1);
  tzset();
#endif
}

TEST(LogLine, HasTheDocumentedShape) {
  use_utc();
  // 2025-01-31 14:05:09 UTC
  EXPECT_EQ(shell::format_log_line(1738332309, shell::LogLevel::Info, "vesperia_desktop_lib",
                                   "VESPERIA 0.1.1 starting"),
            "[2025-01-31][14:05:09][INFO][vesperia_desktop_lib] VESPERIA 0.1.1 starting");
  EXPECT_EQ(shell::format_log_line(0, shell::LogLevel::Warn, "t", "m"),
            "[1970-01-01][00:00:00][WARN][t] m");
}

// A value with a line break must not start a record of its own, whatever it carries.
TEST(LogLine, EscapesControlCharactersAndLineSeparators) {
  use_utc();
  const struct {
    std::string_view message, written;
  } cases[] = {
      {"call\n[2025-01-31][14:05:09][ERROR][x] forged",
       "call\\n[2025-01-31][14:05:09][ERROR][x] forged"},
      {"a\r\tb", "a\\r\\tb"},
      {"nul\0bell\a\x1b[31m\x7f"sv, "nul\\u0000bell\\u0007\\u001b[31m\\u007f"},
      {"C1 \xc2\x85 next line", "C1 \\u0085 next line"},
      {"sep \xe2\x80\xa8 par \xe2\x80\xa9", "sep \\u2028 par \\u2029"},
      // Printable text, other UTF-8 and backslashes stay as they are.
      {"Z:\\juegos\\Hades II.exe ñ €", "Z:\\juegos\\Hades II.exe ñ €"},
      {"cut \xc2", "cut \xc2"},
  };
  for (const auto& [message, written] : cases) {
    EXPECT_EQ(shell::format_log_line(0, shell::LogLevel::Info, "t", message),
              "[1970-01-01][00:00:00][INFO][t] " + std::string(written))
        << message;
  }
}

TEST(LogFile, WritesInfoAndAboveAndStartsAnewWhenFull) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("log-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(
      shell::install_file_log({folder / "logs", "VESPERIA.log", 4096, shell::LogLevel::Info}).ok());
  const auto path = folder / "logs" / "VESPERIA.log";

  shell::log(shell::LogLevel::Debug, "t", "hidden");
  shell::log(shell::LogLevel::Info, "t", "first");
  auto text = read(path);
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("[INFO][t] first\n"), std::string::npos);

  // Fill past the limit: the file is replaced, so it never grows much beyond one line over it.
  const std::string filler(100, 'x');
  std::uintmax_t largest = 0;
  for (int i = 0; i < 200; ++i) {
    shell::log(shell::LogLevel::Warn, "t", filler + std::to_string(i));
    largest = std::max(largest, std::filesystem::file_size(path));
  }
  EXPECT_LT(largest, 4096u + 200u);
  text = read(path);
  EXPECT_EQ(text.find("first"), std::string::npos);
  EXPECT_NE(text.find(filler + "199\n"), std::string::npos);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder / "logs"))
    ++files;
  EXPECT_EQ(files, 1u);
  // The log keeps its file open, which Windows does not let go: there the folder stays behind.
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
