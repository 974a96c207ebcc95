// The updater service: looks for a newer version at the configured endpoint, downloads it,
// verifies its minisign signature before anything is unpacked or run, installs it the way this
// copy was installed, and restarts into it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "result.h"
#include "shell.h"
#include "updater/package_size.h"

namespace shell {

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // tried in order until one answers
  // A minisign public key: its file's text encoded in Base64 (the plain text is taken too).
  std::string public_key;
  std::string current_version;  // a semantic version
  std::string user_agent;
  // Names the per-user install ($XDG_DATA_HOME/<identifier>) and the install-kind marker
  // (lib/<identifier>/install-kind beside the executable's folder).
  std::string identifier;
  std::string executable_name;  // the program inside an install's bin/ folder
  // A system-wide install's privileged helper, in lib/<identifier>/ beside bin/: it takes the
  // package on its standard input and the signature as its argument, and verifies and installs
  // its own copy. It is run through `privileged_runner` (pkexec, which asks for the
  // administrator's consent; a development build's tests put a stand-in there).
  std::string install_helper_name;
  std::filesystem::path privileged_runner = "/usr/bin/pkexec";
  bool allow_loopback_http = false;  // development and test builds only
  std::size_t max_manifest_bytes = 1 << 20;
  std::size_t max_download_bytes = updater::kMaxPackageBytes;
  std::chrono::seconds check_timeout{30};
  std::chrono::seconds download_timeout{30 * 60};
  // A transfer slower than min_rate bytes a second over a whole stall_window fails.
  std::chrono::milliseconds stall_window{std::chrono::seconds(30)};
  std::size_t min_rate = 1024;
  // Overrides for tests: the running executable and the per-user install folder.
  std::filesystem::path executable;
  std::filesystem::path install_root;
  // When set and true, network transfers stop.
  std::shared_ptr<const std::atomic<bool>> cancel;
};

// An update offered by the endpoint's manifest.
struct Update {
  std::string version;
  std::string url;
  std::string signature;
  std::string target;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

// How this copy was installed, and so how an update is installed.
enum class InstallKind { None, Tar, Deb };

class Updater {
 public:
  virtual ~Updater() = default;
  // Nothing when no version newer than the running one is offered.
  virtual Result<std::optional<Update>> check() = 0;
  // Downloads the update, verifies its signature and installs it. On failure nothing installed
  // changes.
  virtual Status download_and_install(const Update& update) = 0;
  // Starts the installed version in place of this process.
  virtual void restart(App& app) = 0;
};

// Fails when the configuration is unusable (no or malformed key, no endpoint, a refused URL).
Result<std::unique_ptr<Updater>> build_updater(UpdaterConfig config);

// The target names looked up in a manifest, most specific first: "linux-<arch>-<kind>", then
// "linux-<arch>".
std::vector<std::string> update_targets(InstallKind kind);

// The executable a restart starts: the running one unless an update switched to another.
std::filesystem::path restart_executable();
void set_restart_executable(std::filesystem::path executable);

}  // namespace shell
