/*
 * Checks how a process is recognised as a game from its executable name and, where readable, its
 * path. game_of cleans and lower-cases the name, rules out excluded programs, looks for a known
 * name, treats Java separately and otherwise takes the folder name from a Steam library path.
 * find_games applies this to a process list and returns id and name pairs in list order. The
 * tables are grouped by rule, and many rows give a path that a later rule would accept, which pins
 * the order of the rules.
 */
#include "services/games.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using vesperia::games::find_games;
using vesperia::games::game_of;
using vesperia::games::RunningGame;

// Repeats a whole string, so it also works for a character of several bytes, which the fill
// constructor of std::string cannot repeat.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// An absent path means that it could not be read, and an absent game means that the process is not
// a game.
struct Case {
  const char* what;
  std::string exe;
  std::optional<std::string> path;
  std::optional<std::string> game;
};

// Uses EXPECT, so one failing row does not hide those after it; the message names the row, as the
// line number is the same for them all.
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(game_of(c.exe, c.path), c.game)
        << c.what << ": " << c.exe << " at " << c.path.value_or("(unreadable)");
  }
}

const std::optional<std::string> kUnreadable;

TEST(GameOf, KnownGamesByNameAloneTrimmedAndLowerCased) {
  // White space is removed only at the ends, so "cs 2.exe" does not become cs2.exe. The Elden Ring
  // row shows that a known name beats the folder, which is spelled in capitals. A name that is
  // empty after trimming is no game, even with a path that would give "Hades II".
  expect_cases({
      {"table row", "cs2.exe", kUnreadable, "Counter-Strike 2"},
      {"capitals", "CS2.EXE", kUnreadable, "Counter-Strike 2"},
      {"last row", "pathofexile_x64steam.exe", kUnreadable, "Path of Exile"},
      {"spaces inside the name", "Stardew Valley.exe", kUnreadable, "Stardew Valley"},
      {"ASCII white space around", " \tosu!.exe\r\n", kUnreadable, "osu!"},
      {"Unicode white space around", "\u00a0\u3000GTA5.exe\u2029", kUnreadable,
       "Grand Theft Auto V"},
      // The Kelvin sign's lower case is an ASCII "k".
      {"Unicode lower case", "ROC\u212aETLEAGUE.EXE", kUnreadable, "Rocket League"},
      {"a known name wins over its Steam folder", "eldenring.exe",
       "Z:\\home\\ana\\.steam\\steam\\steamapps\\common\\ELDEN RING\\Game\\eldenring.exe",
       "Elden Ring"},
      {"white space is not inside", "cs 2.exe", kUnreadable, std::nullopt},
      {"an ill-formed byte is no letter", "cs2\xff.exe", kUnreadable, std::nullopt},
      {"empty", "", kUnreadable, std::nullopt},
      {"only white space", " \u00a0 ", "D:\\SteamLibrary\\steamapps\\common\\Hades II\\x.exe",
       std::nullopt},
  });
}

TEST(GameOf, ExcludedProgramsAreNeverGamesWhateverTheirPath) {
  // Both folders would make an unknown program count as "Some Game", so an empty result for these
  // rows shows that the exclusion comes before the Steam rule.
  const std::string steam_folder = "D:\\SteamLibrary\\steamapps\\common\\Some Game\\";
  const std::string linux_folder = "/home/ana/.local/share/Steam/steamapps/common/Some Game/";
  expect_cases({
      {"this application", "vesperia.exe", steam_folder + "vesperia.exe", std::nullopt},
      {"launcher", "Steam.exe", steam_folder + "steam.exe", std::nullopt},
      {"Riot's client, not Valorant", "VALORANT.exe", steam_folder + "VALORANT.exe", std::nullopt},
      {"anti-cheat", "EasyAntiCheat_EOS.exe", steam_folder + "EasyAntiCheat_EOS.exe", std::nullopt},
      {"crash reporter", "UnityCrashHandler64.exe", steam_folder + "UnityCrashHandler64.exe",
       std::nullopt},
      {"Minecraft's launcher", "MinecraftLauncher.exe",
       "C:\\Users\\ana\\.minecraft\\MinecraftLauncher.exe", std::nullopt},
      // The same on Linux: Wine's services in a game's prefix, the native Steam client.
      {"Wine service", "services.exe", steam_folder + "services.exe", std::nullopt},
      {"Wine device host", "winedevice.exe", steam_folder + "winedevice.exe", std::nullopt},
      {"Wine loader", "wine64-preloader", linux_folder + "wine64-preloader", std::nullopt},
      {"wineserver", "wineserver", linux_folder + "wineserver", std::nullopt},
      {"native Steam", "steam", linux_folder + "steam", std::nullopt},
      {"Steam's container", "pressure-vessel-wrap", linux_folder + "pressure-vessel-wrap",
       std::nullopt},
      {"this application on Linux", "vesperia", linux_folder + "vesperia", std::nullopt},
  });
}

TEST(GameOf, JavaIsMinecraftOnlyUnderAMinecraftFolder) {
  // A Java program's name says nothing about the game, so the path decides: it needs a minecraft
  // folder, with or without the leading dot and in any case. Without one the answer is no game,
  // and the Steam rule is not tried; otherwise the Starsector row would yield its folder name.
  expect_cases({
      {"Windows runtime", "javaw.exe",
       "C:\\Users\\ana\\AppData\\Roaming\\.minecraft\\runtime\\java-runtime-gamma\\bin\\javaw.exe",
       "Minecraft"},
      {"marker in capitals", "JAVA.EXE", "C:\\Games\\MINECRAFT\\jre\\bin\\java.exe", "Minecraft"},
      {"native Linux runtime", "java",
       "/home/ana/.minecraft/runtime/java-runtime-gamma/linux/java-runtime-gamma/bin/java",
       "Minecraft"},
      {"another Java program", "javaw.exe", "C:\\Program Files\\Java\\bin\\javaw.exe",
       std::nullopt},
      // Java in a Steam game's folder is still only Java.
      {"no Steam rule for Java", "java.exe",
       "D:\\SteamLibrary\\steamapps\\common\\Starsector\\jre\\bin\\java.exe", std::nullopt},
      {"unreadable path", "javaw.exe", kUnreadable, std::nullopt},
  });
}

TEST(GameOf, SteamLibraryFolderNamesTheGame) {
  // Ten ASCII letters seven times over; the cut to 60 characters keeps the first six repeats.
  const std::string long_name = repeat("Abcdefghij", 7);  // 70 characters
  // Each omega takes two bytes, so the right result has 60 characters in 120 bytes. A cut at 60
  // bytes would leave only 30 of them.
  const std::string long_greek = repeat("\u03a9", 70);    // 70 characters, 140 bytes
  // The game is the folder right after the first steamapps/common marker, up to the next
  // separator, with either kind of slash. The marker is matched in any case, but the folder keeps
  // its own spelling. It is then trimmed and cut to 60 characters; a folder that is blank, or not
  // closed by a separator, names no game. The marker counts only as whole folder names, so
  // mysteamapps\commonplace does not match.
  expect_cases({
      {"Windows library", "Hades2.exe", "D:\\SteamLibrary\\steamapps\\common\\Hades II\\Hades2.exe",
       "Hades II"},
      {"marker in any case", "Hades2.exe",
       "D:\\SteamLibrary\\SteamApps\\Common\\Hades II\\Hades2.exe", "Hades II"},
      {"native Linux game", "Celeste",
       "/home/ana/.local/share/Steam/steamapps/common/Celeste/Celeste", "Celeste"},
      {"Linux marker in any case", "Celeste", "/mnt/games/SteamApps/COMMON/Celeste/Celeste",
       "Celeste"},
      {"Proton's Windows path", "HollowKnight.exe",
       "Z:\\home\\ana\\.steam\\steam\\steamapps\\common\\Hollow Knight\\HollowKnight.exe",
       "Hollow Knight"},
      {"the first marker counts", "x.exe",
       "D:\\steamapps\\common\\Outer\\steamapps\\common\\Inner\\x.exe", "Outer"},
      {"folder written as in the path", "game.exe", "D:\\steamapps\\common\\ÉLAN Ünïcode\\game.exe",
       "ÉLAN Ünïcode"},
      {"folder trimmed", "x.exe", "D:\\steamapps\\common\\  Tunic \u00a0\\x.exe", "Tunic"},
      {"70 characters cut to 60", "x.exe", "D:\\steamapps\\common\\" + long_name + "\\x.exe",
       long_name.substr(0, 60)},
      {"cut by characters, not bytes", "x", "/g/steamapps/common/" + long_greek + "/x",
       repeat("\u03a9", 60)},
      {"ill-formed bytes replaced", "run", "/g/steamapps/common/Caf\xe9/run", "Caf\ufffd"},
      {"no separator after the folder", "x.exe", "D:\\SteamLibrary\\steamapps\\common\\Hades II",
       std::nullopt},
      {"empty folder", "x.exe", "D:\\steamapps\\common\\\\x.exe", std::nullopt},
      {"blank folder", "x.exe", "D:\\steamapps\\common\\ \t\\x.exe", std::nullopt},
      {"no marker", "Hades2.exe", "D:\\Games\\Hades II\\Hades2.exe", std::nullopt},
      {"marker without its separators", "x.exe", "D:\\mysteamapps\\commonplace\\Game\\x.exe",
       std::nullopt},
      {"unreadable path", "Hades2.exe", kUnreadable, std::nullopt},
  });
}

TEST(GameOf, ToolFoldersOfTheSteamLibraryAreNotGames) {
  // The file name in the path differs from the name passed to game_of on purpose: only the folder
  // matters to this rule.
  const auto at = [](const std::string& folder) {
    return "D:\\SteamLibrary\\steamapps\\common\\" + folder + "\\tool.exe";
  };
  // The program sits one level deeper here, so the folder has to be taken from after the marker
  // and not from the program's parent.
  const auto at_linux = [](const std::string& folder) {
    return "/home/ana/.local/share/Steam/steamapps/common/" + folder + "/bin/tool";
  };
  // Listed folders match in any case. Proton and the Linux runtime carry changing suffixes and are
  // matched by how they begin, yet "Protonwars" stays a game: the bare prefix is not enough,
  // something other than a letter has to follow it.
  expect_cases({
      {"Wallpaper Engine", "wallpaper64.exe", at("Wallpaper Engine"), std::nullopt},
      {"listed folder in other case", "x.exe", at("OBS STUDIO"), std::nullopt},
      {"underscored", "x.exe", at("wallpaper_engine"), std::nullopt},
      {"redistributables", "x.exe", at("Steamworks Shared"), std::nullopt},
      {"SteamVR", "vrserver", at_linux("SteamVR"), std::nullopt},
      {"Proton", "x", at_linux("Proton 9.0"), std::nullopt},
      {"Proton Experimental", "x", at_linux("Proton - Experimental"), std::nullopt},
      {"Steam Linux Runtime", "pv-adverb", at_linux("SteamLinuxRuntime_sniper"), std::nullopt},
      // Full lower case: "İ" becomes "i" and a combining dot, so this is no listed folder.
      {"full lower case", "x.exe", at("WALLPAPER ENG\u0130NE"), "WALLPAPER ENG\u0130NE"},
      {"a game whose name starts like a tool", "x", at_linux("Protonwars"), "Protonwars"},
  });
}

TEST(GameOf, NativeLinuxBuildsGoByTheirLinuxNamesNotTheirSteamFolders) {
  // These folders can differ from the game's title: the Steam rule would give "Counter-Strike
  // Global Offensive" and "dota 2 beta". The expected titles therefore prove that the Linux names
  // are known in their own right.
  const std::string library = "/home/ana/.local/share/Steam/steamapps/common/";
  expect_cases({
      {"Counter-Strike 2", "cs2",
       library + "Counter-Strike Global Offensive/game/bin/linuxsteamrt64/cs2", "Counter-Strike 2"},
      {"Dota 2", "dota2", library + "dota 2 beta/game/bin/linuxsteamrt64/dota2", "Dota 2"},
      {"Terraria", "Terraria.bin.x86_64", library + "Terraria/Terraria.bin.x86_64", "Terraria"},
      {"Stardew Valley", "Stardew Valley", library + "Stardew Valley/Stardew Valley",
       "Stardew Valley"},
      {"a Linux name alone", "dota2", kUnreadable, "Dota 2"},
      {"a longer name is another program", "cs2-server", kUnreadable, std::nullopt},
  });
}

// Another user's process: named by the kernel's record, cut to 15 bytes, without a path.
TEST(GameOf, ANameCutByTheKernelMatchesTheKnownNameItBegins) {
  const struct {
    const char* what;
    std::string name;
    // Says that the name came from a record that cuts it. Matching by beginning needs both this
    // flag and the full 15 bytes: "Terraria.bin.x8" has 15 and matches when flagged, while
    // "Terraria.bin" has 12, must be whole, and matches no known name.
    bool may_be_cut;
    std::optional<std::string> game;
  } cases[] = {
      {"long Linux name", "Terraria.bin.x8", true, "Terraria"},
      {"long Windows name under Wine", "valorant-win64-", true, "Valorant"},
      {"several rows begin so: the first wins", "pathofexile_x64", true, "Path of Exile"},
      {"a name of 15 bytes that was not cut", "Terraria.bin.x8", false, std::nullopt},
      {"a shorter name is whole", "Terraria.bin", true, std::nullopt},
      {"short known names match exactly", "cs2", false, "Counter-Strike 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(game_of(c.name, kUnreadable, c.may_be_cut), c.game) << c.what;
  }
}

TEST(FindGames, SkipsSystemIdsAndItselfAndKeepsTheListOrder) {
  // The ids are chosen around the limits: 4 is skipped and 5 is the first one accepted. Id 301 is
  // left out only because it is passed as our own, since the same program counts under 401.
  // Entries without a fourth value are taken as not cut.
  const std::vector<shell::ProcessEntry> processes = {
      {4, "cs2.exe", std::nullopt},  // below 5
      {5, "dota2.exe", std::nullopt},
      {300, "bash", "/usr/bin/bash"},
      {301, "cs2.exe", std::nullopt},  // ourselves
      {302, "", std::nullopt},
      {400, "Hades2", "/g/steamapps/common/Hades II/Hades2"},
      {401, "cs2.exe", "Z:\\cs2.exe"},               // the same game twice
      {500, "Terraria.bin.x8", std::nullopt, true},  // another user's, cut by the kernel
  };
  // Four of the eight entries remain, in the order of the list. Games are reported per process and
  // are not merged by name; choosing the one to show is left to the caller.
  EXPECT_EQ(find_games(processes, 301),
            (std::vector<RunningGame>{
                {5, "Dota 2"}, {400, "Hades II"}, {401, "Counter-Strike 2"}, {500, "Terraria"}}));
}

}  // namespace
