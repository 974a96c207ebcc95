#include <fcntl.h>
#include <unistd.h>

#include "shell/api/log.h"
#include "shell/os/install_layout.h"
#include "shell/os/paths.h"
#include "shell/os/posix/unique_fd.h"
#include "shell/updater/install.h"
#include "shell/updater/posix/archive.h"
#include "shell/updater/posix/process.h"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

// Asks for the administrator's consent before running the helper as root.
constexpr const char* kPkexec = "/usr/bin/pkexec";

// The version folder this process runs from, when it runs from the per-user install.
Result<fs::path> running_version_dir(const InstallContext& context) {
  if (auto folder = per_user_version_dir(context.install_root, context.executable)) return *folder;
  return make_error("this copy does not run from its per-user install in " +
                    context.install_root.string());
}

// The new program must start and report the offered version.
Status self_check(const fs::path& program, const std::string& version) {
  auto ran = run_program({program.string(), "--version"}, std::chrono::seconds(20));
  if (!ran) return make_error("the new version does not start: " + ran.error().message);
  if (ran->exit_code != 0 || ran->output.find(version) == std::string::npos) {
    return make_error("the new version does not start: " + program.string() +
                      " --version gave exit code " + std::to_string(ran->exit_code));
  }
  return {};
}

// What an installation cut short (by a crash or a power loss) left behind: its work folders
// and a link made for the switch but never switched to.
void remove_leftovers(const fs::path& root) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root / "versions", ec)) {
    if (entry.path().filename().string().starts_with(".incoming-")) {
      fs::remove_all(entry.path(), ec);
    }
  }
  for (const auto& entry : fs::directory_iterator(root, ec)) {
    if (entry.path().filename().string().starts_with("current.new") && entry.is_symlink(ec)) {
      fs::remove(entry.path(), ec);
    }
  }
}

// Keeps the new version and the one it replaces (for a rollback).
void prune_versions(const fs::path& keep, const fs::path& previous) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(keep.parent_path(), ec)) {
    const auto name = entry.path().filename().string();
    if (name.starts_with(".incoming-")) continue;  // another installation's work
    if (fs::equivalent(entry.path(), keep, ec) || fs::equivalent(entry.path(), previous, ec)) {
      continue;
    }
    fs::remove_all(entry.path(), ec);
  }
}

// ": " and the last line a program wrote, cut to a length a log line can carry.
std::string last_line(std::string output) {
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  const auto start = output.rfind('\n');
  output = output.substr(start == std::string::npos ? 0 : start + 1);
  if (output.size() > 300) output.resize(300);
  return output.empty() ? "" : ": " + output;
}

}  // namespace

Status install_tar(const Update& update, const InstallContext& context) {
  auto running = running_version_dir(context);
  if (!running) return running.error();
  const auto versions = context.install_root / "versions";
  remove_leftovers(context.install_root);
  const auto work = versions / (".incoming-" + random_suffix());
  Cleanup remove_work(work);
  auto archive = context.download_verified(work / "download");
  if (!archive) return archive.error();

  const auto unpacked = work / "unpacked";
  if (auto done = unpack_archive(*archive, unpacked); !done) {
    return make_error("cannot unpack the update: " + done.error().message);
  }
  if (auto started = self_check(unpacked / "bin" / context.config.executable_name, update.version);
      !started) {
    return started;
  }

  std::error_code ec;
  const auto destination = versions / update.version;
  if (fs::equivalent(destination, *running, ec)) {
    return make_error("version " + update.version + " is the one running");
  }
  fs::remove_all(destination, ec);
  fs::rename(unpacked, destination, ec);
  if (ec) return make_error("cannot place the new version: " + ec.message());

  const auto link = context.install_root / ("current.new-" + random_suffix());
  fs::create_directory_symlink(fs::path("versions") / update.version, link, ec);
  if (!ec) fs::rename(link, context.install_root / "current", ec);  // atomic switch
  if (ec) {
    fs::remove(link, ec);
    fs::remove_all(destination, ec);
    return make_error("cannot switch to the new version: " + ec.message());
  }
  log(LogLevel::Info, kLogTarget, "installed version " + update.version);
  prune_versions(destination, *running);
  return {};
}

Status install_deb(const Update& update, const InstallContext& context) {
  const auto helper = context.program.parent_path().parent_path() / "lib" /
                      context.config.identifier / context.config.install_helper_name;
  if (context.config.install_helper_name.empty() || access(helper.c_str(), X_OK) != 0) {
    return make_error("the installer helper is missing: " + helper.string());
  }
  const auto runner = context.config.privileged_runner.empty() ? fs::path(kPkexec)
                                                               : context.config.privileged_runner;
  if (access(runner.c_str(), X_OK) != 0) {
    return make_error(runner.string() + " is needed to install a system-wide update");
  }
  const auto folder = cache_dir(context.config.identifier) / "updates";
  std::error_code ec;
  fs::remove_all(folder, ec);  // earlier downloads
  Cleanup remove_folder(folder);
  auto downloaded = context.download_verified(folder);
  if (!downloaded) return downloaded.error();
  UniqueFd package(open(downloaded->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (package.get() < 0) return make_error("cannot open the package: " + downloaded->string());
  char magic[21] = {};
  if (pread(package.get(), magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic) ||
      std::string_view(magic, sizeof magic) != "!<arch>\ndebian-binary") {
    return make_error("the download is not a Debian package");
  }

  // The helper verifies its own copy of what it reads here, with its own key, where this
  // user cannot write: a file changed after the check above is refused there.
  log(LogLevel::Info, kLogTarget, "handing version " + update.version + " to " + helper.string());
  auto ran = run_to_end({runner.string(), helper.string(), update.signature}, package.get(),
                        context.config.cancel);
  if (!ran) return ran.error();
  switch (ran->exit_code) {
    case 0:
      log(LogLevel::Info, kLogTarget, "the package manager installed version " + update.version);
      return {};
    case 126:  // pkexec: the user dismissed the dialog or is not allowed
      return make_error("the administrator's consent was not given");
    case 127:  // pkexec: no authentication agent, or authentication failed
      return make_error("the administrator could not be authenticated");
    default:
      return make_error("the installer helper failed with exit code " +
                        std::to_string(ran->exit_code) + last_line(ran->output));
  }
}

}  // namespace shell::updater
