#include "shell/os/autostart.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "shell/os/files.h"
#include "shell/os/install_layout.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

fs::path autostart_dir() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    return fs::path(config) / "autostart";
  }
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/tmp") / ".config" / "autostart";
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An entry's lines, with what matters here read from its [Desktop Entry] group.
struct Entry {
  std::vector<std::string> lines;
  std::optional<std::size_t> exec_line;
  std::string exec;
  bool disabled = false;
};

Entry parse_entry(const std::string& text) {
  Entry entry;
  std::istringstream in(text);
  bool main_group = false;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("[")) {
      main_group = line == "[Desktop Entry]";
    } else if (const auto equals = line.find('='); main_group && equals != std::string::npos) {
      const auto key = trim(std::string_view(line).substr(0, equals));
      const auto value = trim(std::string_view(line).substr(equals + 1));
      if (key == "Exec") {
        entry.exec_line = entry.lines.size();
        entry.exec = value;
      }
      // The desktop's own ways of switching an entry off while leaving it in place.
      if ((key == "Hidden" && value == "true") ||
          (key == "X-GNOME-Autostart-enabled" && value == "false")) {
        entry.disabled = true;
      }
    }
    entry.lines.push_back(std::move(line));
  }
  return entry;
}

// The entry at `path`, or nothing when there is none.
Result<std::optional<Entry>> read_entry(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    if (ec) return make_error(ec.message());
    return std::optional<Entry>();
  }
  const auto text = read_file(path);
  if (!text) return make_error("cannot read " + path.string());
  return std::optional<Entry>(parse_entry(*text));
}

// Whether the session could start `program`. A bare name is looked up in the session's PATH at
// login, which is not this process's to judge.
bool can_start(const std::string& program) {
  if (!fs::path(program).is_absolute()) return true;
  std::error_code ec;
  return fs::is_regular_file(program, ec) && ::access(program.c_str(), X_OK) == 0;
}

}  // namespace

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

std::optional<std::string> exec_program(std::string_view value) {
  // First the escapes of every string value, then the Exec key's own quoting.
  std::string text;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      text += value[i];
      continue;
    }
    switch (const char next = value[++i]) {
      case 's':
        text += ' ';
        break;
      case 'n':
        text += '\n';
        break;
      case 't':
        text += '\t';
        break;
      case 'r':
        text += '\r';
        break;
      case '\\':
        text += '\\';
        break;
      default:
        text += '\\';
        text += next;
    }
  }
  std::string program;
  std::size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos) return std::nullopt;
  if (text[at] == '"') {
    for (++at;; ++at) {
      if (at >= text.size()) return std::nullopt;  // never closed
      if (text[at] == '"') break;
      if (text[at] == '\\' && at + 1 < text.size()) ++at;
      program += text[at];
    }
  } else {
    program = text.substr(at, text.find(' ', at) - at);
  }
  for (std::size_t percent = program.find("%%"); percent != std::string::npos;
       percent = program.find("%%", percent + 1)) {
    program.erase(percent, 1);
  }
  if (program.empty()) return std::nullopt;
  return program;
}

Autostart::Autostart(AutostartConfig config, fs::path program, fs::path install_root)
    : config_(std::move(config)),
      program_(std::move(program)),
      install_root_(std::move(install_root)) {}

fs::path Autostart::entry_path() const {
  return autostart_dir() / (config_.name + ".desktop");
}

std::string Autostart::exec_value() const {
  std::string exec = quote_exec_argument(program_.string());
  for (const auto& arg : config_.args) exec += " " + quote_exec_argument(arg);
  // Desktop entry values escape backslashes once more, and a line break must not end the line.
  std::string escaped;
  for (char c : exec) {
    if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      if (c == '\\') escaped += '\\';
      escaped += c;
    }
  }
  return escaped;
}

std::string Autostart::entry_text() const {
  return "[Desktop Entry]\nType=Application\nName=" + config_.name + "\nExec=" + exec_value() +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

Result<bool> Autostart::enabled() const {
  const auto read = read_entry(entry_path());
  if (!read) return read.error();
  if (!*read || (*read)->disabled) return false;
  const auto& entry = **read;
  const auto program = exec_program(entry.exec);
  return program && can_start(*program);
}

Status Autostart::set_enabled(bool enabled) const {
  if (enabled) return replace_file(entry_path(), entry_text());
  std::error_code ec;
  fs::remove(entry_path(), ec);
  if (ec) return make_error(ec.message());
  return {};
}

Result<bool> Autostart::repair() const {
  auto read = read_entry(entry_path());
  if (!read) return read.error();
  if (!*read || (*read)->disabled) return false;
  auto& entry = **read;
  const auto program = exec_program(entry.exec);
  if (program && *program == program_.string()) return false;
  const bool stale = !program || !can_start(*program) || names_a_version(install_root_, *program);
  if (!stale) return false;  // another program the user chose to start: theirs to keep

  std::string repaired;
  if (entry.exec_line) {
    entry.lines[*entry.exec_line] = "Exec=" + exec_value();
    for (const auto& line : entry.lines) repaired += line + "\n";
  } else {
    repaired = entry_text();
  }
  if (auto written = replace_file(entry_path(), repaired); !written) return written.error();
  return true;
}

}  // namespace shell
