// The layering of the sources, read from their includes: the shell includes nothing of the
// application, each subsystem of the application includes only its own headers and those of the
// subsystems below it, and none includes the toolkit's or the system's headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The application's subsystems, lowest first: each may use those before it.
constexpr std::array<std::string_view, 7> kSubsystems = {
    "common", "config", "window", "pages", "notifications", "services", "startup"};

std::optional<std::size_t> rank(std::string_view subsystem) {
  const auto found = std::ranges::find(kSubsystems, subsystem);
  if (found == kSubsystems.end()) return std::nullopt;
  return static_cast<std::size_t>(found - kSubsystems.begin());
}

struct Include {
  std::string name;
  bool quoted = false;  // "name" rather than <name>
};

std::vector<Include> includes(const fs::path& file) {
  static const std::regex include(R"re(^\s*#\s*include\s*(["<])([^">]+)[">])re");
  std::vector<Include> found;
  std::ifstream in(file);
  std::smatch match;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_search(line, match, include)) found.push_back({match[2], match[1] == "\""});
  }
  return found;
}

// The application's own modules are portable: besides the standard library (<vector>, <cerrno>)
// they use only these libraries, never the toolkit's or the system's headers, which the shell
// wraps.
bool portable_header(std::string_view name) {
  constexpr std::array<std::string_view, 3> kLibraries = {"nlohmann/", "brotli/", "unicode/"};
  if (std::ranges::any_of(kLibraries, [&](auto library) { return name.starts_with(library); })) {
    return true;
  }
  return name.find('/') == std::string_view::npos && name.find('.') == std::string_view::npos;
}

// Where the compiler finds a quoted include: beside the file, then in the source folders the
// build names; none for a generated header.
std::optional<fs::path> resolve(const fs::path& app, const fs::path& file,
                                const std::string& name) {
  for (const auto& base : {file.parent_path(), app / "src", app}) {
    std::error_code error;
    if (const auto path = fs::weakly_canonical(base / name, error); !error && fs::exists(path)) {
      return path;
    }
  }
  return std::nullopt;
}

bool inside(const fs::path& path, const fs::path& folder) {
  const auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

bool is_source(const fs::path& path) {
  return path.extension() == ".h" || path.extension() == ".cpp";
}

// One line per include that goes the wrong way, or per source outside every subsystem.
std::vector<std::string> wrong_way_includes(const fs::path& app_folder) {
  const auto app = fs::canonical(app_folder);
  const auto shell = app / "shell", src = app / "src";
  std::vector<std::string> found;
  const auto report = [&](const fs::path& file, const std::string& what) {
    found.push_back(file.lexically_relative(app).generic_string() + ": " + what);
  };
  // The shell may include anything but the application.
  const auto check_shell_file = [&](const fs::path& file) {
    for (const auto& [name, quoted] : includes(file)) {
      const auto target = quoted ? resolve(app, file, name) : std::nullopt;
      if (target && !inside(*target, shell)) {
        report(file, "the shell includes " + name + " of the application");
      }
    }
  };
  // A subsystem's file includes portable headers, the shell and subsystems up to its own.
  const auto check_app_file = [&](const fs::path& file, std::size_t own) {
    for (const auto& [name, quoted] : includes(file)) {
      if (!quoted) {
        if (!portable_header(name)) report(file, "includes the system's <" + name + ">");
        continue;
      }
      const auto target = resolve(app, file, name);
      if (!target || inside(*target, shell)) continue;
      const auto theirs = inside(*target, src)
                              ? rank(target->lexically_relative(src).begin()->string())
                              : std::nullopt;
      if (!theirs || *theirs > own) {
        report(file, "includes " + name + ", which is not below " + std::string(kSubsystems[own]));
      }
    }
  };
  for (const auto& entry : fs::recursive_directory_iterator(app)) {
    const auto& file = entry.path();
    if (!entry.is_regular_file() || !is_source(file)) continue;
    if (inside(file, shell)) {
      check_shell_file(file);
    } else if (inside(file, src)) {  // the programs' entry points sit on top
      if (const auto own = rank(file.lexically_relative(src).begin()->string())) {
        check_app_file(file, *own);
      } else {
        report(file, "belongs to no subsystem");
      }
    }
  }
  std::ranges::sort(found);
  return found;
}

TEST(Layering, TheShellKnowsNothingOfTheAppAndSubsystemsOnlyIncludeDownward) {
  EXPECT_EQ(wrong_way_includes(APP_SOURCE_DIR), std::vector<std::string>{});
}

// A small tree with one include of each wrong kind, and the right kinds beside them.
TEST(Layering, EveryWrongWayIncludeIsFound) {
  const auto app = fs::path(testing::TempDir()) / "layering_app";
  fs::remove_all(app);
  const auto write = [&](const std::string& path, const std::string& text) {
    fs::create_directories((app / path).parent_path());
    std::ofstream(app / path) << text;
  };
  write("shell/log.h", "");
  write("shell/gtk/window.cpp", "#include \"../log.h\"\n#include \"../../src/window/frame.h\"\n");
  write("src/common/text.h", "#include \"shell/log.h\"\n");
  write("src/window/frame.h", "#include \"common/text.h\"\n#include \"caption.h\"\n");
  write("src/window/caption.h", "");
  write("src/window/frame.cpp",
        "#include \"window/frame.h\"\n#include \"build_config.h\"\n"
        "  #  include \"services/tray.h\"\n#include \"../notifications/notify.h\"\n"
        "#include <services/tray.h>\n#include <vector>\n#include <cerrno>\n"
        "#include <nlohmann/json.hpp>\n#include <unistd.h>\n#include <glib-object.h>\n");
  write("src/services/tray.cpp", "#include <gtk/gtk.h>\n");
  write("shell/gtk/window.h", "#include <gtk/gtk.h>\n#include <sys/types.h>\n");
  write("src/notifications/notify.h", "#include \"window/frame.h\"\n");
  write("src/services/tray.h", "#include \"notifications/notify.h\"\n");
  write("src/stray.cpp", "");
  write("main.cpp", "#include \"services/tray.h\"\n");

  EXPECT_EQ(wrong_way_includes(app),
            (std::vector<std::string>{
                "shell/gtk/window.cpp: the shell includes ../../src/window/frame.h of the "
                "application",
                "src/services/tray.cpp: includes the system's <gtk/gtk.h>",
                "src/stray.cpp: belongs to no subsystem",
                "src/window/frame.cpp: includes ../notifications/notify.h, which is not below "
                "window",
                "src/window/frame.cpp: includes services/tray.h, which is not below window",
                "src/window/frame.cpp: includes the system's <glib-object.h>",
                "src/window/frame.cpp: includes the system's <services/tray.h>",
                "src/window/frame.cpp: includes the system's <unistd.h>",
            }));
  fs::remove_all(app);
}

}  // namespace
