#include "shell/api/updater.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "http.h"
#include "manifest.h"
#include "minisign.h"
#include "shell/api/log.h"
#include "shell/os/install_layout.h"
#include "shell/os/paths.h"
#include "shell/os/posix/unique_fd.h"
#include "shell/updater/posix/archive.h"
#include "shell/updater/posix/process.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using namespace updater;

constexpr std::string_view kLogTarget = "shell::updater";

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

std::string_view kind_name(InstallKind kind) {
  switch (kind) {
    case InstallKind::Tar:
      return "tar";
    case InstallKind::Deb:
      return "deb";
    case InstallKind::None:
      break;
  }
  return "";
}

fs::path running_executable() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec).string();
  // Once the package manager has replaced the file, the kernel names the old one so.
  constexpr std::string_view kReplaced = " (deleted)";
  if (path.ends_with(kReplaced)) path.resize(path.size() - kReplaced.size());
  return path;
}

// The marker a package leaves beside the program: lib/<identifier>/install-kind.
InstallKind detect_kind(const fs::path& executable, const std::string& identifier) {
  std::ifstream marker(executable.parent_path().parent_path() / "lib" / identifier /
                       "install-kind");
  std::string word;
  marker >> word;
  if (word == "tar") return InstallKind::Tar;
  if (word == "deb") return InstallKind::Deb;
  return InstallKind::None;
}

std::string random_suffix() {
  std::random_device random;
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", random(), random());
  return text;
}

// Removes the folder or file on destruction unless released.
class Cleanup {
 public:
  explicit Cleanup(fs::path path) : path_(std::move(path)) {}
  ~Cleanup() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  void release() { path_.clear(); }

 private:
  fs::path path_;
};

class UpdaterImpl final : public Updater {
 public:
  UpdaterImpl(UpdaterConfig config, PublicKey key, Version current, InstallKind kind,
              fs::path program)
      : config_(std::move(config)),
        key_(key),
        current_(std::move(current)),
        kind_(kind),
        program_(std::move(program)) {}

  Result<std::optional<Update>> check() override {
    Error last = make_error("no endpoint");
    for (const auto& endpoint : config_.endpoints) {
      auto found = check_endpoint(endpoint);
      if (found) return found;
      last = found.error();
    }
    return last;
  }

  Status download_and_install(const Update& update) override {
    if (auto allowed = check_url(update.url, config_.allow_loopback_http); !allowed) {
      return allowed;
    }
    switch (kind_) {
      case InstallKind::Tar:
        return install_tar(update);
      case InstallKind::Deb:
        return install_deb(update);
      case InstallKind::None:
        break;
    }
    return make_error("this copy was not installed from a package and cannot update itself");
  }

  void restart(App& app) override {
    std::optional<fs::path> program;
    if (kind_ == InstallKind::Tar) {
      program = install_root() / "current" / "bin" / config_.executable_name;
    } else if (kind_ == InstallKind::Deb) {
      // The package manager replaced the program at its path; this process still runs the
      // replaced file, which is what /proc/self/exe now names.
      program = program_;
    }
    if (program) {
      set_restart_executable(*program);
      log(LogLevel::Info, kLogTarget, "restarting into " + program->string());
    }
    app.restart();
  }

 private:
  GetOptions options(std::string accept, std::size_t max_bytes, std::chrono::seconds total,
                     Redirects redirects) const {
    GetOptions options;
    options.accept = std::move(accept);
    options.user_agent = config_.user_agent;
    options.max_bytes = max_bytes;
    options.total_timeout = total;
    options.stall_window = config_.stall_window;
    options.min_rate = config_.min_rate;
    options.redirects = redirects;
    options.allow_loopback_http = config_.allow_loopback_http;
    options.cancel = config_.cancel;
    return options;
  }

  Result<std::optional<Update>> check_endpoint(const std::string& endpoint) const {
    std::string body;
    auto got = http_get(
        endpoint,
        // The manifest is trusted for where it comes from, so it stays on the configured origin.
        options("application/json", config_.max_manifest_bytes, config_.check_timeout,
                Redirects::SameOrigin),
        [&](const char* data, std::size_t size) {
          body.append(data, size);
          return true;
        });
    if (!got) return got.error();
    if (got->status == 204) return std::optional<Update>();
    if (got->status < 200 || got->status >= 300) {
      return make_error("the update endpoint answered with status: " + std::to_string(got->status));
    }
    auto offer = read_manifest(body, current_, update_targets(kind_));
    if (!offer) return offer.error();
    if (!*offer) return std::optional<Update>();
    // The download may live on any host (a download host, a CDN): its signature vouches for it.
    if (auto allowed = check_url((*offer)->url, config_.allow_loopback_http); !allowed) {
      return make_error("manifest: " + allowed.error().message);
    }
    auto& o = **offer;
    return std::optional<Update>(
        Update{o.version, o.url, o.signature, o.target, o.notes, o.pub_date});
  }

  // Downloads into `folder` and verifies the signature; the verified file's path.
  Result<fs::path> download_verified(const Update& update, const fs::path& folder) const {
    auto signature = parse_signature(update.signature);
    if (!signature) return signature.error();
    std::error_code ec;
    fs::create_directories(folder, ec);
    const auto path = folder / ("download-" + random_suffix());
    Cleanup remove_on_failure(path);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return make_error("cannot write " + path.string());
    Hasher hasher;
    auto got = http_get(update.url,
                        options("application/octet-stream", config_.max_download_bytes,
                                config_.download_timeout, Redirects::Anywhere),
                        [&](const char* data, std::size_t size) {
                          hasher.update(data, size);
                          file.write(data, static_cast<std::streamsize>(size));
                          return file.good();
                        });
    if (!got) return make_error("download failed: " + got.error().message);
    if (got->status < 200 || got->status >= 300) {
      return make_error("Download request failed with status: " + std::to_string(got->status));
    }
    file.close();
    if (!file) return make_error("cannot write " + path.string());
    if (auto verified = verify(key_, *signature, hasher.finish()); !verified) {
      return verified.error();
    }
    log(LogLevel::Info, kLogTarget, "downloaded and verified " + update.url);
    remove_on_failure.release();
    return path;
  }

  fs::path install_root() const {
    return config_.install_root.empty() ? data_dir(config_.identifier) : config_.install_root;
  }

  fs::path executable() const {
    return config_.executable.empty() ? running_executable() : config_.executable;
  }

  // The version folder this process runs from, when it runs from the per-user install.
  Result<fs::path> running_version_dir() const {
    if (auto folder = per_user_version_dir(install_root(), executable())) return *folder;
    return make_error("this copy does not run from its per-user install in " +
                      install_root().string());
  }

  Status install_tar(const Update& update) const {
    auto running = running_version_dir();
    if (!running) return running.error();
    const auto versions = install_root() / "versions";
    remove_leftovers(install_root());
    const auto work = versions / (".incoming-" + random_suffix());
    Cleanup remove_work(work);
    auto archive = download_verified(update, work / "download");
    if (!archive) return archive.error();

    const auto unpacked = work / "unpacked";
    if (auto done = unpack_archive(*archive, unpacked); !done) {
      return make_error("cannot unpack the update: " + done.error().message);
    }
    if (auto started = self_check(unpacked / "bin" / config_.executable_name, update.version);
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

    const auto link = install_root() / ("current.new-" + random_suffix());
    fs::create_directory_symlink(fs::path("versions") / update.version, link, ec);
    if (!ec) fs::rename(link, install_root() / "current", ec);  // atomic switch
    if (ec) {
      fs::remove(link, ec);
      fs::remove_all(destination, ec);
      return make_error("cannot switch to the new version: " + ec.message());
    }
    log(LogLevel::Info, kLogTarget, "installed version " + update.version);
    prune_versions(destination, *running);
    return {};
  }

  // The new program must start and report the offered version.
  static Status self_check(const fs::path& program, const std::string& version) {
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
  static void remove_leftovers(const fs::path& root) {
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
  static void prune_versions(const fs::path& keep, const fs::path& previous) {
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

  Status install_deb(const Update& update) const {
    const auto helper = program_.parent_path().parent_path() / "lib" / config_.identifier /
                        config_.install_helper_name;
    if (config_.install_helper_name.empty() || access(helper.c_str(), X_OK) != 0) {
      return make_error("the installer helper is missing: " + helper.string());
    }
    if (access(config_.privileged_runner.c_str(), X_OK) != 0) {
      return make_error(config_.privileged_runner.string() +
                        " is needed to install a system-wide update");
    }
    const auto folder = cache_dir(config_.identifier) / "updates";
    std::error_code ec;
    fs::remove_all(folder, ec);  // earlier downloads
    Cleanup remove_folder(folder);
    auto downloaded = download_verified(update, folder);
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
    auto ran = run_to_end({config_.privileged_runner.string(), helper.string(), update.signature},
                          package.get(), config_.cancel);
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

  // ": " and the last line a program wrote, cut to a length a log line can carry.
  static std::string last_line(std::string output) {
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    const auto start = output.rfind('\n');
    output = output.substr(start == std::string::npos ? 0 : start + 1);
    if (output.size() > 300) output.resize(300);
    return output.empty() ? "" : ": " + output;
  }

  UpdaterConfig config_;
  PublicKey key_;
  Version current_;
  InstallKind kind_;
  fs::path program_;  // the running program's path as it was installed
};

}  // namespace

std::vector<std::string> update_targets(InstallKind kind) {
  const std::string base = "linux-" + std::string(kArch);
  if (kind == InstallKind::None) return {base};
  return {base + "-" + std::string(kind_name(kind)), base};
}

Result<std::unique_ptr<Updater>> build_updater(UpdaterConfig config) {
  auto key = parse_public_key(config.public_key);
  if (!key) return make_error("updater: " + key.error().message);
  auto current = parse_version(config.current_version);
  if (!current) return make_error("updater: the running version is not a semantic version");
  if (config.endpoints.empty()) return make_error("updater: no endpoint");
  for (const auto& endpoint : config.endpoints) {
    if (auto allowed = check_url(endpoint, config.allow_loopback_http); !allowed) {
      return make_error("updater: " + allowed.error().message);
    }
  }
  const auto program = config.executable.empty() ? running_executable() : config.executable;
  const auto kind = detect_kind(program, config.identifier);
  return std::unique_ptr<Updater>(
      std::make_unique<UpdaterImpl>(std::move(config), *key, std::move(*current), kind, program));
}

}  // namespace shell
