// Where a per-user install keeps its program: <root>/versions/<version>/bin/<program>, with a
// `current` link beside the versions naming the one in use. Updates and rollbacks only move that
// link, so whatever should keep starting the program names it through `current`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace shell {

// The version folder (<root>/versions/<version>) that `executable` runs from, when it runs from
// the per-user install at `root`; none otherwise.
std::optional<std::filesystem::path> per_user_version_dir(const std::filesystem::path& root,
                                                          const std::filesystem::path& executable);

// The program a desktop entry should start so that it outlives updates: <root>/current/bin/<name>
// when `executable` runs from a version of the per-user install at `root` (`name` empty: the
// executable's own file name); `executable` itself otherwise, as a system package's program keeps
// its path across updates.
std::filesystem::path stable_launcher(const std::filesystem::path& root,
                                      const std::filesystem::path& executable,
                                      const std::string& name = {});

// Whether `program`, as written, lies inside a version folder of the per-user install at `root`:
// such a path goes stale with the next update.
bool names_a_version(const std::filesystem::path& root, const std::filesystem::path& program);

}  // namespace shell
