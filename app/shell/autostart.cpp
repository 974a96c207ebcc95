#include "autostart.h"

#include <glib.h>
#include <unistd.h>

#include <memory>

#include "files.h"
#include "install_layout.h"
#include "paths.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Entries are read and written by GLib's key-file reader, the one the desktop session reads
// them with, so a line ending, a stray space or a spelling of a boolean means the same to both.
struct KeyFileFree {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;
struct GFree {
  void operator()(void* memory) const { g_free(memory); }
};
using GText = std::unique_ptr<char, GFree>;
struct StrvFree {
  void operator()(char** strings) const { g_strfreev(strings); }
};

constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;

KeyFile new_key_file() {
  return KeyFile(g_key_file_new());
}

// The key file in `text`, comments and translations kept for rewriting; none when GLib cannot
// read it, and then neither can the session.
KeyFile load_key_file(std::string_view text) {
  auto file = new_key_file();
  const auto flags =
      static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS);
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), flags, nullptr)) return {};
  return file;
}

std::optional<std::string> string_value(GKeyFile* file, const char* key) {
  const GText value(g_key_file_get_string(file, kGroup, key, nullptr));
  if (!value) return std::nullopt;
  return std::string(value.get());
}

// Whether the session starts the entry at all, its program aside: it is an application and no
// desktop switched it off. Hidden counts only when it reads as true; the GNOME key turns the
// entry off whenever it is there and does not read as true.
bool session_starts(GKeyFile* file) {
  if (!g_key_file_has_group(file, kGroup)) return false;
  if (string_value(file, G_KEY_FILE_DESKTOP_KEY_TYPE) != G_KEY_FILE_DESKTOP_TYPE_APPLICATION) {
    return false;
  }
  GError* error = nullptr;
  const bool hidden = g_key_file_get_boolean(file, kGroup, G_KEY_FILE_DESKTOP_KEY_HIDDEN, &error);
  g_clear_error(&error);
  if (hidden) return false;
  constexpr const char* kGnomeEnabled = "X-GNOME-Autostart-enabled";
  if (!g_key_file_has_key(file, kGroup, kGnomeEnabled, nullptr)) return true;
  const bool enabled = g_key_file_get_boolean(file, kGroup, kGnomeEnabled, &error);
  g_clear_error(&error);
  return enabled;
}

std::string key_file_text(GKeyFile* file) {
  gsize size = 0;
  const GText data(g_key_file_to_data(file, &size, nullptr));
  return std::string(data.get(), size);
}

AutostartEntry read_loaded(GKeyFile* file) {
  AutostartEntry read;
  if (!file) return read;
  read.starts = session_starts(file);
  if (const auto exec = string_value(file, G_KEY_FILE_DESKTOP_KEY_EXEC)) {
    read.program = exec_program(*exec);
  }
  return read;
}

Error no_config_folder() {
  return make_error("no configuration folder (no home folder)");
}

// The entry at `path` with its key file, or nothing when there is none.
struct Entry {
  KeyFile file;  // none when the session cannot read it
  AutostartEntry read;
};

Result<std::optional<Entry>> read_entry(const fs::path& path) {
  if (path.empty()) return no_config_folder();
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (ec) return make_error(ec.message());
    return std::optional<Entry>();
  }
  const auto text = read_file(path);
  if (!text) return make_error("cannot read " + path.string());
  Entry entry{load_key_file(*text), {}};
  entry.read = read_loaded(entry.file.get());
  return std::optional<Entry>(std::move(entry));
}

// Whether the session could start `program`. A bare name is looked up in the session's PATH at
// login, which is not this process's to judge.
bool can_start(const std::string& program) {
  if (!fs::path(program).is_absolute()) return true;
  std::error_code ec;
  // The file type is checked as well because X_OK also succeeds on a folder that may be searched.
  return fs::is_regular_file(program, ec) && ::access(program.c_str(), X_OK) == 0;
}

}  // namespace

// An argument with no special character is returned as it is; an empty one becomes a pair of
// quotes, or it would vanish from the command line. `50% $x` becomes `"50%% \$x"`.
std::string quote_exec_argument(const std::string& argument) {
  const bool plain =
      !argument.empty() && argument.find_first_of(" \t\n\"'\\><~|&;$*?#()`=%") == std::string::npos;
  if (plain) return argument;
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';  // field codes are expanded even inside quotes
    quoted += c;
  }
  return quoted + "\"";
}

std::optional<std::string> exec_program(std::string_view exec) {
  // The launcher expands field codes over the whole line, then splits it as a shell would. A
  // code other than %% stands for files or links, of which there are none at login.
  std::string line;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] != '%' || i + 1 == exec.size()) {
      line += exec[i];
    } else if (exec[++i] == '%') {
      line += '%';
    }
  }
  char** argv = nullptr;
  if (!g_shell_parse_argv(line.c_str(), nullptr, &argv, nullptr)) return std::nullopt;
  const std::unique_ptr<char*, StrvFree> owned(argv);
  if (!argv[0] || argv[0][0] == '\0') return std::nullopt;
  return std::string(argv[0]);
}

AutostartEntry read_autostart_entry(std::string_view text) {
  return read_loaded(load_key_file(text).get());
}

Autostart::Autostart(AutostartConfig config, fs::path program, fs::path install_root)
    : config_(std::move(config)),
      program_(std::move(program)),
      install_root_(std::move(install_root)) {}

fs::path Autostart::entry_path() const {
  const auto base = config_home();
  return base.empty() ? base : base / "autostart" / (config_.name + ".desktop");
}

std::string Autostart::exec_value() const {
  std::string exec = quote_exec_argument(program_.string());
  for (const auto& arg : config_.args) exec += " " + quote_exec_argument(arg);
  return exec;
}

std::string Autostart::entry_text() const {
  const auto file = new_key_file();
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE,
                        G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_NAME, config_.name.c_str());
  g_key_file_set_string(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC, exec_value().c_str());
  g_key_file_set_boolean(file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_TERMINAL, false);
  g_key_file_set_boolean(file.get(), kGroup, "X-GNOME-Autostart-enabled", true);
  return key_file_text(file.get());
}

Result<bool> Autostart::enabled() const {
  const auto read = read_entry(entry_path());
  if (!read) return read.error();
  if (!*read) return false;
  const auto& entry = (*read)->read;
  return entry.starts && entry.program && can_start(*entry.program);
}

Status Autostart::set_enabled(bool enabled) const {
  const auto path = entry_path();
  if (path.empty()) return no_config_folder();
  if (enabled) return replace_file(path, entry_text());
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return make_error(ec.message());
  return {};
}

Result<bool> Autostart::repair() const {
  auto read = read_entry(entry_path());
  if (!read) return read.error();
  // An entry the session would not start stays as it is: repairing must never switch one on.
  if (!*read || !(*read)->read.starts) return false;
  auto& entry = **read;
  const auto& program = entry.read.program;
  if (program && *program == program_.string()) return false;
  const bool stale = !program || !can_start(*program) || names_a_version(install_root_, *program);
  if (!stale) return false;  // another program the user chose to start: theirs to keep

  g_key_file_set_string(entry.file.get(), kGroup, G_KEY_FILE_DESKTOP_KEY_EXEC,
                        exec_value().c_str());
  const auto repaired = key_file_text(entry.file.get());
  if (auto written = replace_file(entry_path(), repaired); !written) return written.error();
  return true;
}

}  // namespace shell
