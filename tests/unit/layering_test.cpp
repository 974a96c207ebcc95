// The layering of the sources, read from their includes: the shell includes nothing of the
// application, each subsystem of the application includes only its own headers and those of the
// subsystems below it, and none includes the toolkit's or the system's headers. Inside the shell,
// the interface, the portable logic and the update flow include only portable headers, POSIX
// headers appear only in the posix folders, the Linux desktop services include no toolkit, no
// backend includes another, and the application includes only the interface and the OS services.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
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

// The shell's folders that every backend shares; any other folder of the shell is a backend.
constexpr std::array<std::string_view, 5> kSharedShellFolders = {"api", "core", "os", "updater",
                                                                 "linux"};

bool starts_with_any(std::string_view name, std::initializer_list<std::string_view> prefixes) {
  return std::ranges::any_of(prefixes, [&](auto prefix) { return name.starts_with(prefix); });
}

bool standard_header(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.find('.') == std::string_view::npos;
}

bool posix_header(std::string_view name) {
  constexpr std::array<std::string_view, 17> kPosix = {
      "unistd.h", "fcntl.h",  "dirent.h",    "pwd.h",     "grp.h",     "poll.h",
      "spawn.h",  "signal.h", "dlfcn.h",     "pthread.h", "termios.h", "netdb.h",
      "syslog.h", "sched.h",  "semaphore.h", "libgen.h",  "glob.h"};
  return std::ranges::find(kPosix, name) != kPosix.end() ||
         starts_with_any(name, {"sys/", "arpa/", "netinet/"});
}

bool toolkit_header(std::string_view name) {
  return starts_with_any(name, {"gtk/", "gdk/", "webkit2/", "webkit/", "jsc/", "JavaScriptCore/"});
}

// A shell source's folder: "api", "os/posix", "gtk", …; the root for a file outside them.
std::string shell_folder(const fs::path& shell, const fs::path& file) {
  const auto relative = file.lexically_relative(shell);
  auto part = relative.begin();
  if (std::next(part) == relative.end()) return "";
  std::string folder = part->string();
  if ((folder == "os" || folder == "updater") && std::next(part, 2) != relative.end()) {
    const auto sub = std::next(part)->string();
    if (sub == "posix" || sub == "win32") folder += "/" + sub;
  }
  return folder;
}

std::string top_folder(std::string_view folder) {
  return std::string(folder.substr(0, folder.find('/')));
}

bool backend(std::string_view folder) {
  return !folder.empty() &&
         std::ranges::find(kSharedShellFolders, top_folder(folder)) == kSharedShellFolders.end();
}

// What the shell's folders may include besides the standard library, or why not; empty if fine.
std::string wrong_shell_system_include(std::string_view folder, std::string_view name) {
  if (posix_header(name)) {
    return folder.ends_with("/posix") ? ""
                                      : "includes the POSIX header <" + std::string(name) + ">";
  }
  const auto top = top_folder(folder);
  const bool portable = top == "api" || top == "core" || folder == "os" || folder == "updater";
  if (portable && !standard_header(name) && !name.starts_with("nlohmann/") &&
      // The update flow checks signatures with libsodium and fetches over HTTPS with libcurl.
      !(folder == "updater" && (name == "sodium.h" || name.starts_with("curl/")))) {
    return "includes <" + std::string(name) + ">, which is not portable";
  }
  if (top == "linux" && toolkit_header(name)) {
    return "includes the toolkit's <" + std::string(name) + ">";
  }
  return "";
}

// Why a quoted include of one shell folder from another goes the wrong way; empty if fine.
std::string wrong_shell_include(std::string_view from, std::string_view to,
                                const std::string& name) {
  if (top_folder(from) == top_folder(to)) return "";
  if (backend(to)) return "includes " + name + " of the " + top_folder(to) + " backend";
  if (!backend(from) && top_folder(to) == "linux") {
    return "includes " + name + " of the Linux desktop services";
  }
  return "";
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
  // The shell includes nothing of the application, and each of its folders only what it may.
  const auto check_shell_file = [&](const fs::path& file) {
    const auto folder = shell_folder(shell, file);
    if (folder.empty()) report(file, "belongs to no folder of the shell");
    if (folder == "api" && file.extension() == ".cpp") {
      report(file, "is code in the interface, which is headers only");
    }
    for (const auto& [name, quoted] : includes(file)) {
      if (!quoted) {
        if (const auto wrong = wrong_shell_system_include(folder, name); !wrong.empty()) {
          report(file, wrong);
        }
        continue;
      }
      const auto target = resolve(app, file, name);
      if (!target) continue;
      if (!inside(*target, shell)) {
        report(file, "the shell includes " + name + " of the application");
      } else if (const auto wrong = wrong_shell_include(folder, shell_folder(shell, *target), name);
                 !wrong.empty()) {
        report(file, wrong);
      }
    }
  };
  // A subsystem's file includes portable headers, the shell's interface and OS services, and
  // subsystems up to its own.
  const auto check_app_file = [&](const fs::path& file, std::size_t own) {
    for (const auto& [name, quoted] : includes(file)) {
      if (!quoted) {
        if (!portable_header(name)) report(file, "includes the system's <" + name + ">");
        continue;
      }
      const auto target = resolve(app, file, name);
      if (!target) continue;
      if (inside(*target, shell)) {
        if (const auto theirs = shell_folder(shell, *target); theirs != "api" && theirs != "os") {
          report(file, "includes " + name +
                           ", which is neither the shell's interface nor its OS services");
        }
        continue;
      }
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
  write("shell/api/log.h", "");
  write("shell/gtk/window.cpp",
        "#include \"../api/log.h\"\n#include \"../../src/window/frame.h\"\n");
  write("src/common/text.h", "#include \"shell/api/log.h\"\n");
  write("src/window/frame.h", "#include \"common/text.h\"\n#include \"caption.h\"\n");
  write("src/window/caption.h", "");
  write("src/window/frame.cpp",
        "#include \"window/frame.h\"\n#include \"build_config.h\"\n"
        "  #  include \"services/tray.h\"\n#include \"../notifications/notify.h\"\n"
        "#include <services/tray.h>\n#include <vector>\n#include <cerrno>\n"
        "#include <nlohmann/json.hpp>\n#include <unistd.h>\n#include <glib-object.h>\n");
  write("src/services/tray.cpp", "#include <gtk/gtk.h>\n");
  write("shell/gtk/window.h", "#include <gtk/gtk.h>\n");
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

// A shell with a second backend, and one include of each wrong kind between its folders.
TEST(Layering, EveryWrongWayIncludeInsideTheShellIsFound) {
  const auto app = fs::path(testing::TempDir()) / "layering_shell";
  fs::remove_all(app);
  const auto write = [&](const std::string& path, const std::string& text) {
    fs::create_directories((app / path).parent_path());
    std::ofstream(app / path) << text;
  };
  write("shell/api/shell.h",
        "#include <string>\n#include <nlohmann/json.hpp>\n#include <glib.h>\n");
  write("shell/core/zoom.cpp",
        "#include \"shell/api/shell.h\"\n#include <unistd.h>\n#include \"shell/linux/bus.h\"\n");
  write("shell/os/files.h", "#include <filesystem>\n#include <sys/stat.h>\n");
  write("shell/os/posix/files.cpp",
        "#include \"shell/os/files.h\"\n#include <sys/stat.h>\n#include <fcntl.h>\n");
  write("shell/updater/minisign.cpp",
        "#include <sodium.h>\n#include <curl/curl.h>\n#include <archive.h>\n");
  write("shell/updater/posix/process.cpp", "#include <spawn.h>\n#include \"shell/gtk/app.h\"\n");
  write("shell/linux/bus.h", "#include <gio/gio.h>\n#include <gdk/gdk.h>\n#include <X11/Xlib.h>\n");
  write("shell/linux/tray.cpp", "#include \"bus.h\"\n#include \"../gtk/app.h\"\n");
  write("shell/gtk/app.h",
        "#include <gtk/gtk.h>\n#include \"shell/linux/bus.h\"\n#include \"shell/qt/app.h\"\n");
  write("shell/gtk/app.cpp", "#include \"app.h\"\n#include <unistd.h>\n");
  write("shell/qt/app.h", "#include <QtCore/QObject>\n#include \"shell/os/files.h\"\n");
  write("src/window/frame.cpp",
        "#include \"shell/api/shell.h\"\n#include \"shell/os/files.h\"\n"
        "#include \"shell/core/zoom.h\"\n#include \"shell/os/posix/unique_fd.h\"\n"
        "#include \"shell/linux/bus.h\"\n");
  write("shell/core/zoom.h", "");
  write("shell/os/posix/unique_fd.h", "#include <unistd.h>\n");
  write("shell/api/shell.cpp", "#include \"shell.h\"\n");
  write("shell/stray.h", "");

  EXPECT_EQ(wrong_way_includes(app),
            (std::vector<std::string>{
                "shell/api/shell.cpp: is code in the interface, which is headers only",
                "shell/api/shell.h: includes <glib.h>, which is not portable",
                "shell/core/zoom.cpp: includes shell/linux/bus.h of the Linux desktop services",
                "shell/core/zoom.cpp: includes the POSIX header <unistd.h>",
                "shell/gtk/app.cpp: includes the POSIX header <unistd.h>",
                "shell/gtk/app.h: includes shell/qt/app.h of the qt backend",
                "shell/linux/bus.h: includes the toolkit's <gdk/gdk.h>",
                "shell/linux/tray.cpp: includes ../gtk/app.h of the gtk backend",
                "shell/os/files.h: includes the POSIX header <sys/stat.h>",
                "shell/stray.h: belongs to no folder of the shell",
                "shell/updater/minisign.cpp: includes <archive.h>, which is not portable",
                "shell/updater/posix/process.cpp: includes shell/gtk/app.h of the gtk backend",
                "src/window/frame.cpp: includes shell/core/zoom.h, which is neither the shell's "
                "interface nor its OS services",
                "src/window/frame.cpp: includes shell/linux/bus.h, which is neither the shell's "
                "interface nor its OS services",
                "src/window/frame.cpp: includes shell/os/posix/unique_fd.h, which is neither the "
                "shell's interface nor its OS services",
            }));
  fs::remove_all(app);
}

}  // namespace
