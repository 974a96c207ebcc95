#include "shell/os/install_layout.h"

#include <algorithm>
#include <system_error>

namespace shell {
namespace {

namespace fs = std::filesystem;

// Compares path components, so "/a/versions-old" is not inside "/a/versions".
bool inside(const fs::path& path, const fs::path& folder) {
  const auto p = path.lexically_normal(), f = folder.lexically_normal();
  const auto [mismatch, end] = std::mismatch(f.begin(), f.end(), p.begin(), p.end());
  return mismatch == f.end() && end != p.end();
}

}  // namespace

std::optional<fs::path> per_user_version_dir(const fs::path& root, const fs::path& executable) {
  if (root.empty() || executable.empty()) return std::nullopt;
  std::error_code ec;
  const auto versions = fs::canonical(root / "versions", ec);
  if (ec) return std::nullopt;
  const auto program = fs::canonical(executable, ec);
  if (ec) return std::nullopt;
  const auto version_dir = program.parent_path().parent_path();
  if (version_dir.parent_path() != versions || !fs::is_symlink(root / "current", ec)) {
    return std::nullopt;
  }
  return version_dir;
}

fs::path stable_launcher(const fs::path& root, const fs::path& executable,
                         const std::string& name) {
  if (!per_user_version_dir(root, executable)) return executable;
  const auto launcher =
      root / "current" / "bin" / (name.empty() ? executable.filename().string() : name);
  std::error_code ec;
  return fs::exists(launcher, ec) ? launcher : executable;
}

bool names_a_version(const fs::path& root, const fs::path& program) {
  if (root.empty() || !program.is_absolute()) return false;
  if (inside(program, root / "versions")) return true;
  // The running program's path was read resolved, through any link on the way to the root.
  std::error_code ec;
  const auto resolved = fs::canonical(root, ec);
  return !ec && inside(program, resolved / "versions");
}

}  // namespace shell
