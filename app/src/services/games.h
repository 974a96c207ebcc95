// Telling games from everything else that runs: the known games by executable name, the programs
// that are never games, games found by their Steam library folder, and one scan of the running
// processes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/os/process_list.h"

namespace vesperia::games {

struct KnownGame {
  std::string_view exe;  // lower case
  std::string_view name;
};

// Launchers and their companions, overlays, crash reporters, anti-cheat services, voice chat and
// this application: never games.
extern const std::array<std::string_view, 45> EXCLUDED_EXES;
// Executable name to display name; the first equal name wins.
extern const std::array<KnownGame, 62> KNOWN_GAMES;
// Steam library folders (lower case) that hold tools, not games.
extern const std::array<std::string_view, 14> STEAM_NON_GAMES;
// The native Linux builds of listed games, by their Linux executable names (lower case), with
// the same display names; looked up after KNOWN_GAMES.
extern const std::array<KnownGame, 4> LINUX_KNOWN_GAMES;
// On Linux also never games: Wine's and Proton's own service programs and the native Steam
// client's processes.
extern const std::array<std::string_view, 41> LINUX_EXCLUDED_EXES;

inline constexpr std::size_t STEAM_NAME_LIMIT = 60;  // Unicode scalar values
inline constexpr std::string_view STEAM_MARKER = "\\steamapps\\common\\";
inline constexpr std::string_view JAVA_MARKER = "minecraft";

struct RunningGame {
  std::uint32_t pid = 0;
  std::string name;
  bool operator==(const RunningGame&) const = default;
};

// Text from the system made valid UTF-8: each ill-formed sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// An executable name as the tables hold it: valid UTF-8, trimmed of white space at both ends and
// in full Unicode lower case.
std::string exe_key(std::string_view raw);

// The game a Steam library path names ("…\steamapps\common\<Game>\…", either separator, the
// marker in any letter case): the folder as written, trimmed and cut to 60 characters; none for
// other paths and for tool folders.
std::optional<std::string> steam_game(std::string_view path);

// The game a process runs, from its executable name and, when the name alone does not tell, its
// image path (none when unreadable). A name that may be cut to the kernel's limit also names a
// known game whose name begins with it.
std::optional<std::string> game_of(std::string_view exe, const std::optional<std::string>& path,
                                   bool name_may_be_cut = false);

// The games among the processes, in their order; ids below 5 and `own` are skipped.
std::vector<RunningGame> find_games(const std::vector<shell::ProcessEntry>& processes,
                                    std::uint32_t own);
// One scan of the processes running now; no games when they cannot be listed.
std::vector<RunningGame> find_games();

}  // namespace vesperia::games
