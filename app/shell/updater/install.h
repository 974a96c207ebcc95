// What the update flow hands to the installer of the kind of copy it runs as (a per-user tar
// install, a system-wide package), and what both share.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shell/api/result.h"
#include "shell/api/updater.h"

namespace shell::updater {

inline constexpr std::string_view kLogTarget = "shell::updater";

// Eight random bytes in hex, for names no other run picks.
std::string random_suffix();

// Removes the folder or file on destruction unless released.
class Cleanup {
 public:
  explicit Cleanup(std::filesystem::path path) : path_(std::move(path)) {}
  ~Cleanup() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

struct InstallContext {
  const UpdaterConfig& config;
  std::filesystem::path install_root;  // the per-user install's root
  std::filesystem::path executable;    // the running program's path now
  std::filesystem::path program;       // the running program's path as it was installed
  // Downloads the update into the folder and verifies its signature; the verified file's path.
  std::function<Result<std::filesystem::path>(const std::filesystem::path& folder)>
      download_verified;
};

// Unpacks the update beside the running version and switches the per-user install to it.
Status install_tar(const Update& update, const InstallContext& context);

// Hands the package to the privileged installer helper, which the system asks the administrator
// to allow.
Status install_deb(const Update& update, const InstallContext& context);

}  // namespace shell::updater
