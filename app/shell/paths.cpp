#include "paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace shell {
namespace {

std::optional<std::filesystem::path> absolute_from_environment(const char* variable) {
  const char* value = std::getenv(variable);
  if (!value || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

// $HOME, or the user's entry in the password database when it is unset; never a shared folder
// such as /tmp, which another user could prepare.
std::optional<std::filesystem::path> home_dir() {
  if (auto home = absolute_from_environment("HOME")) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

// $variable when it holds an absolute path, else the home folder joined with the fallback;
// empty when there is neither.
std::filesystem::path base_dir(const char* variable, const char* fallback_under_home) {
  if (auto value = absolute_from_environment(variable)) return *value;
  const auto home = home_dir();
  return home ? *home / fallback_under_home : std::filesystem::path();
}

std::filesystem::path under(const std::filesystem::path& base, std::string_view identifier) {
  return base.empty() ? base : base / std::string(identifier);
}

}  // namespace

std::filesystem::path config_home() {
  return base_dir("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path config_dir(std::string_view identifier) {
  return under(config_home(), identifier);
}

std::filesystem::path log_dir(std::string_view identifier) {
  const auto dir = under(base_dir("XDG_STATE_HOME", ".local/state"), identifier);
  return dir.empty() ? dir : dir / "logs";
}

std::filesystem::path data_dir(std::string_view identifier) {
  return under(base_dir("XDG_DATA_HOME", ".local/share"), identifier);
}

std::filesystem::path cache_dir(std::string_view identifier) {
  return under(base_dir("XDG_CACHE_HOME", ".cache"), identifier);
}

}  // namespace shell
