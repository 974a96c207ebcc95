// vesperia-install-update: the privileged side of a system-wide update, run by pkexec under
// the package's own polkit action. It reads the package from its standard input and takes the
// signature as its only argument; it trusts neither: it copies the package into a fresh folder
// only root can reach, verifies that copy with the key compiled in here, checks that it is this
// package in a newer version, and only then has the package manager install it.
//
// It reads no environment and no file its caller chose.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#include "build_config.h"
#include "shell/unique_fd.h"
#include "shell/updater/minisign.h"
#include "shell/updater/privileged_install.h"
#include "shell/updater/process.h"

namespace {

namespace fs = std::filesystem;
using namespace shell::updater;
using namespace vesperia;

int fail(const std::string& message) {
  std::fprintf(stdout, "vesperia-install-update: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: vesperia-install-update SIGNATURE < PACKAGE");
  auto key = parse_public_key(std::string(build::kUpdaterPublicKey));
  if (!key) return fail("this build has no update key: " + key.error().message);
  auto installed = parse_version(build::kVersion);
  if (!installed) return fail("this build's version is not a semantic version");

  const fs::path parent = fs::path("/var/cache") / std::string(build::kIdentifier);
  umask(077);
  if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
    return fail("cannot make " + parent.string());
  }
  // Removed however this run ends, short of SIGKILL; a later run sweeps what that leaves.
  auto work = WorkFolder::create(parent);
  if (!work) return fail(work.error().message);

  const PackageRules rules{std::string(build::kPackageName), *installed};
  auto package = take_verified_copy(STDIN_FILENO, argv[1], *key, rules, (*work)->path());
  if (!package) return fail("refused: " + package.error().message);

  std::fflush(stdout);
  shell::UniqueFd nothing(open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto ran = run_to_end(
      {"/usr/bin/apt-get", "install", "--yes", package->path.string()}, nothing.get(), nullptr,
      {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "DEBIAN_FRONTEND=noninteractive", "LANG=C.UTF-8"});
  if (!ran) return fail(ran.error().message);
  std::fwrite(ran->output.data(), 1, ran->output.size(), stdout);
  if (ran->exit_code != 0) {
    return fail("apt-get failed with exit code " + std::to_string(ran->exit_code));
  }
  return 0;
}
