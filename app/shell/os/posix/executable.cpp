#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>

#include "shell/os/executable.h"

namespace shell::os {
namespace {

// The kernel's link to the running program's image, which execs it even once replaced.
const std::filesystem::path kOwnImage = "/proc/self/exe";

std::mutex restart_lock;
std::filesystem::path restart_target = kOwnImage;

}  // namespace

std::optional<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink(kOwnImage, ec).string();
  if (ec) return std::nullopt;
  // Once the package manager has replaced the file, the kernel names the old one so.
  constexpr std::string_view kReplaced = " (deleted)";
  if (path.ends_with(kReplaced)) path.resize(path.size() - kReplaced.size());
  return path;
}

std::filesystem::path restart_executable() {
  std::lock_guard lock(restart_lock);
  return restart_target;
}

void set_restart_executable(std::filesystem::path executable) {
  std::lock_guard lock(restart_lock);
  restart_target = std::move(executable);
}

Error replace_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  return make_error(std::strerror(errno));
}

}  // namespace shell::os

namespace shell::os {

bool running_as_superuser() {
  return geteuid() == 0;
}

}  // namespace shell::os
