/*
 * Finds, downloads and installs updates for the running program, then restarts into the new one.
 * build_updater checks the configuration and works out how the program was installed; that kind
 * decides which manifest targets fit, which installer runs and which path a restart uses. check
 * asks the endpoints in turn and turns a manifest into an Update, which the caller hands to
 * download_and_install. The installer gets a context with a callback to download_verified, so it
 * picks the folder while the signature check stays here.
 */
#include "shell/api/updater.h"

#include <cstdio>
#include <fstream>
#include <random>

#include "http.h"
#include "install.h"
#include "manifest.h"
#include "minisign.h"
#include "shell/api/log.h"
#include "shell/os/executable.h"
#include "shell/os/paths.h"

namespace shell {
namespace {

namespace fs = std::filesystem;
using namespace updater;

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

std::string_view kind_name(InstallKind kind) {
  // These words match the ones detect_kind reads from the marker, and they end up in the target
  // names.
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

// The marker a package leaves beside the program: lib/<identifier>/install-kind.
InstallKind detect_kind(const fs::path& executable, const std::string& identifier) {
  // For /usr/bin/app and the identifier org.example.app this opens
  // /usr/lib/org.example.app/install-kind. A missing file leaves the word empty, which gives None,
  // and reading with >> ignores a trailing newline.
  std::ifstream marker(executable.parent_path().parent_path() / "lib" / identifier /
                       "install-kind");
  std::string word;
  marker >> word;
  if (word == "tar") return InstallKind::Tar;
  if (word == "deb") return InstallKind::Deb;
  return InstallKind::None;
}

fs::path running_executable() {
  return os::current_executable().value_or(fs::path());
}

// The fields are set at construction and no method changes them, so one object serves repeated
// checks and installs with the same key, version and kind.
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
      // The first endpoint that answers properly decides, even when its answer is that there is no
      // update. Only an error moves on to the next one, and if all fail the caller sees the last
      // error.
      if (found) return found;
      last = found.error();
    }
    return last;
  }

  Status download_and_install(const Update& update) override {
    // The Update comes in from the caller, so its address is tested here again and not only when
    // the manifest is read.
    if (auto allowed = check_url(update.url, config_.allow_loopback_http); !allowed) {
      return allowed;
    }
    switch (kind_) {
      case InstallKind::Tar:
        return updater::install_tar(update, install_context(update));
      case InstallKind::Deb:
        return updater::install_deb(update, install_context(update));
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
      // replaced file.
      program = program_;
    }
    // For None no path is set, so the application restarts without a change of executable.
    if (program) {
      os::set_restart_executable(*program);
      log(LogLevel::Info, kLogTarget, "restarting into " + program->string());
    }
    app.restart();
  }

 private:
  GetOptions options(std::string accept, std::size_t max_bytes, std::chrono::seconds total,
                     Redirects redirects) const {
    // Both kinds of request share the agent, stall limits, loopback rule and cancel flag; the
    // parameters are what differs between a small manifest and a large download.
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
    // An empty optional means success with nothing to offer, which is different from an error: 204
    // ends the search in check, while 404 or 304 makes it try the next endpoint.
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
    // Two layers to unwrap: the Result was tested for an error and the optional inside it for an
    // offer.
    auto& o = **offer;
    return std::optional<Update>(
        Update{o.version, o.url, o.signature, o.target, o.notes, o.pub_date});
  }

  // Downloads into `folder` and verifies the signature; the verified file's path.
  Result<fs::path> download_verified(const Update& update, const fs::path& folder) const {
    // Parsed before anything is fetched, so a malformed signature fails without a download.
    auto signature = parse_signature(update.signature);
    if (!signature) return signature.error();
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The random part keeps two downloads into the same folder from writing to one file.
    const auto path = folder / ("download-" + random_suffix());
    Cleanup remove_on_failure(path);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return make_error("cannot write " + path.string());
    Hasher hasher;
    auto got = http_get(update.url,
                        options("application/octet-stream", config_.max_download_bytes,
                                config_.download_timeout, Redirects::Anywhere),
                        [&](const char* data, std::size_t size) {
                          // The digest is built from the bytes as they arrive, which saves a
                          // second pass over the file but says nothing about what reached the
                          // disk. The stream's state has to show that.
                          hasher.update(data, size);
                          file.write(data, static_cast<std::streamsize>(size));
                          return file.good();
                        });
    if (!got) return make_error("download failed: " + got.error().message);
    if (got->status < 200 || got->status >= 300) {
      return make_error("Download request failed with status: " + std::to_string(got->status));
    }
    file.close();
    // close flushes what is still buffered, so a full disk may show up only here. The digest would
    // match all the same, which makes this test necessary.
    if (!file) return make_error("cannot write " + path.string());
    if (auto verified = verify(key_, *signature, hasher.finish()); !verified) {
      return verified.error();
    }
    log(LogLevel::Info, kLogTarget, "downloaded and verified " + update.url);
    // Reached only when the signature has been verified; from here on the file belongs to the
    // caller.
    remove_on_failure.release();
    return path;
  }

  fs::path install_root() const {
    return config_.install_root.empty() ? data_dir(config_.identifier) : config_.install_root;
  }

  fs::path executable() const {
    // Looked up afresh on each call, unlike program_, which keeps the path found when the updater
    // was built.
    return config_.executable.empty() ? running_executable() : config_.executable;
  }

  InstallContext install_context(const Update& update) const {
    return {config_, install_root(), executable(), program_,
            [this, &update](const fs::path& folder) { return download_verified(update, folder); }};
  }

  UpdaterConfig config_;
  PublicKey key_;
  Version current_;
  InstallKind kind_;
  fs::path program_;  // the running program's path as it was installed
};

}  // namespace

namespace updater {

std::string random_suffix() {
  std::random_device random;
  // Two 32-bit numbers at 8 hexadecimal digits each make 16 characters, plus one for the
  // terminating null. The zero padding keeps the length fixed.
  char text[17];
  std::snprintf(text, sizeof text, "%08x%08x", random(), random());
  return text;
}

}  // namespace updater

std::vector<std::string> update_targets(InstallKind kind) {
  const std::string base = "linux-" + std::string(kArch);
  if (kind == InstallKind::None) return {base};
  // The specific name comes before the general one: a Deb install on x86_64 gives
  // linux-x86_64-deb, then linux-x86_64. None returned above, so no name ends in a bare hyphen.
  return {base + "-" + std::string(kind_name(kind)), base};
}

Result<std::unique_ptr<Updater>> build_updater(UpdaterConfig config) {
  auto key = parse_public_key(config.public_key);
  if (!key) return make_error("updater: " + key.error().message);
  auto current = parse_version(config.current_version);
  if (!current) return make_error("updater: the running version is not a semantic version");
  if (config.endpoints.empty()) return make_error("updater: no endpoint");
  // One bad endpoint refuses the whole configuration, so the mistake shows at start and not when
  // check reaches that entry.
  for (const auto& endpoint : config.endpoints) {
    if (auto allowed = check_url(endpoint, config.allow_loopback_http); !allowed) {
      return make_error("updater: " + allowed.error().message);
    }
  }
  // Taken as a copy before config is moved into the updater below, after which its fields can no
  // longer be relied on.
  const auto program = config.executable.empty() ? running_executable() : config.executable;
  const auto kind = detect_kind(program, config.identifier);
  return std::unique_ptr<Updater>(
      std::make_unique<UpdaterImpl>(std::move(config), *key, std::move(*current), kind, program));
}

}  // namespace shell
