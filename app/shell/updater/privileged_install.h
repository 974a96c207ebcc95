// The privileged side of a system-wide update. The package arrives on a descriptor, is copied
// into a folder only this process's user can write, and only that copy is verified and handed
// to the package manager: whatever changes the caller's file afterwards changes nothing here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "../result.h"
#include "../unique_fd.h"
#include "minisign.h"
#include "package_size.h"
#include "version.h"

namespace shell::updater {

// What a package must be to be installed over the running version.
struct PackageRules {
  // The signature's trusted comment names the file, "<package>_<version>_<arch>.deb", and the
  // version, as the release script signs it.
  std::string package_name;
  Version installed;  // only a greater version is taken
  std::size_t max_bytes = kMaxPackageBytes;
};

struct VerifiedPackage {
  std::filesystem::path path;
  std::string version;
};

// Makes a fresh folder (0700) inside `parent`, which must be a real folder (no link) owned by
// this process's user and writable by nobody else.
Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent);

// The helper's folder for one run, inside `parent` (as make_private_dir makes it). Making one
// first removes the folders of earlier runs that ended without removing theirs (killed, the
// machine switched off): each run holds a lock on its folder, which ends with the process.
// The folder and the copy in it are removed when this is destroyed and when a signal that would
// end the process arrives; the process then ends of that signal as it would have. One at a time.
class WorkFolder {
 public:
  static Result<std::unique_ptr<WorkFolder>> create(const std::filesystem::path& parent);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  WorkFolder(std::filesystem::path path, int lock) : path_(std::move(path)), lock_(lock) {}

  std::filesystem::path path_;
  UniqueFd lock_;
};

// Copies what `source` holds into `dir`/package.deb, then verifies the copy: the signature
// (Base64 of the .minisig text) with `key`, the signed name and version against `rules`, and
// that it is a Debian package. On failure the copy is removed.
Result<VerifiedPackage> take_verified_copy(int source, std::string_view signature,
                                           const PublicKey& key, const PackageRules& rules,
                                           const std::filesystem::path& dir);

}  // namespace shell::updater
