#include "autostart.h"

#include <cstdlib>
#include <sstream>

#include "files.h"

namespace shell {
namespace {

std::filesystem::path autostart_dir() {
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
    return std::filesystem::path(config) / "autostart";
  }
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "/tmp") / ".config" / "autostart";
}

// A line of the entry's [Desktop Entry] group that turns it off.
bool disables(const std::string& line) {
  return line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false";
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

Autostart::Autostart(AutostartConfig config, std::filesystem::path executable)
    : config_(std::move(config)), executable_(std::move(executable)) {}

std::filesystem::path Autostart::entry_path() const {
  return autostart_dir() / (config_.name + ".desktop");
}

std::string Autostart::entry_text() const {
  std::string exec = quote_exec_argument(executable_.string());
  for (const auto& arg : config_.args) exec += " " + quote_exec_argument(arg);
  // Desktop entry values escape backslashes once more.
  std::string escaped;
  for (char c : exec) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return "[Desktop Entry]\nType=Application\nName=" + config_.name + "\nExec=" + escaped +
         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
}

Result<bool> Autostart::enabled() const {
  std::error_code ec;
  if (!std::filesystem::exists(entry_path(), ec)) {
    if (ec) return make_error(ec.message());
    return false;
  }
  const auto text = read_file(entry_path());
  if (!text) return make_error("cannot read " + entry_path().string());
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    if (disables(line)) return false;
  }
  return true;
}

Status Autostart::set_enabled(bool enabled) const {
  if (enabled) return replace_file(entry_path(), entry_text());
  std::error_code ec;
  std::filesystem::remove(entry_path(), ec);
  if (ec) return make_error(ec.message());
  return {};
}

}  // namespace shell
