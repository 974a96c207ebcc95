/*
 * Decides which running processes are games and what to call them. find_games passes each process
 * to game_of, which normalises the executable name with exe_key, rules out excluded programs, then
 * tries the name tables and finally the image path. Table entries are compared with normalised
 * keys, so they must be written in lower case. The tables for Windows and Linux are consulted
 * together on every platform, through lookup sets built once on first use.
 */
#include "services/games.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <unordered_set>

#include "common/utf8.h"
#include "shell/api/ascii.h"

namespace vesperia::games {

// Exclusion is tested before the game tables, so a name listed in both would not be reported. That
// is why launcher and game need distinct entries: "valorant.exe" is excluded here, while
// "valorant-win64-shipping.exe" is a known game. The array size is part of the type and must
// change here and in the header together.
const std::array<std::string_view, 45> EXCLUDED_EXES = std::to_array<std::string_view>({
    "vesperia.exe",
    "steam.exe",
    "steamwebhelper.exe",
    "steamservice.exe",
    "steamerrorreporter.exe",
    "steamerrorreporter64.exe",
    "gameoverlayui.exe",
    "gameoverlayui64.exe",
    "epicgameslauncher.exe",
    "epicwebhelper.exe",
    "eosoverlayrenderer-win64-shipping.exe",
    "battle.net.exe",
    "agent.exe",
    "riotclientservices.exe",
    "riotclientux.exe",
    "riotclientuxrender.exe",
    "riotclientcrashhandler.exe",
    "leagueclient.exe",
    "leagueclientux.exe",
    "leagueclientuxrender.exe",
    "valorant.exe",
    "vgc.exe",
    "vgtray.exe",
    "eadesktop.exe",
    "eabackgroundservice.exe",
    "origin.exe",
    "upc.exe",
    "ubisoftconnect.exe",
    "galaxyclient.exe",
    "robloxplayerlauncher.exe",
    "minecraft.exe",
    "minecraftlauncher.exe",
    "xboxpcapp.exe",
    "gamingservices.exe",
    "overwolf.exe",
    "discord.exe",
    "unitycrashhandler64.exe",
    "unitycrashhandler32.exe",
    "crashreportclient.exe",
    "crashpad_handler.exe",
    "easyanticheat.exe",
    "easyanticheat_eos.exe",
    "easyanticheat_eos_setup.exe",
    "beservice.exe",
    "beservice_x64.exe",
});

// Row order matters when a cut name fits several rows, because the first match supplies the
// display name. Rows sharing a long beginning, such as the four for Fortnite, agree on the name,
// so there the order makes no difference.
const std::array<KnownGame, 62> KNOWN_GAMES = std::to_array<KnownGame>({
    {"valorant-win64-shipping.exe", "Valorant"},
    {"league of legends.exe", "League of Legends"},
    {"fortniteclient-win64-shipping.exe", "Fortnite"},
    {"fortniteclient-win64-shipping_be.exe", "Fortnite"},
    {"fortniteclient-win64-shipping_eac.exe", "Fortnite"},
    {"fortniteclient-win64-shipping_eac_eos.exe", "Fortnite"},
    {"cs2.exe", "Counter-Strike 2"},
    {"minecraft.windows.exe", "Minecraft"},
    {"gta5.exe", "Grand Theft Auto V"},
    {"gta5_enhanced.exe", "Grand Theft Auto V"},
    {"fc24.exe", "EA SPORTS FC 24"},
    {"fc25.exe", "EA SPORTS FC 25"},
    {"fc26.exe", "EA SPORTS FC 26"},
    {"rocketleague.exe", "Rocket League"},
    {"r5apex.exe", "Apex Legends"},
    {"r5apex_dx12.exe", "Apex Legends"},
    {"overwatch.exe", "Overwatch 2"},
    {"robloxplayerbeta.exe", "Roblox"},
    {"cod.exe", "Call of Duty"},
    {"modernwarfare.exe", "Call of Duty"},
    {"blackopscoldwar.exe", "Call of Duty: Black Ops Cold War"},
    {"dota2.exe", "Dota 2"},
    {"genshinimpact.exe", "Genshin Impact"},
    {"yuanshen.exe", "Genshin Impact"},
    {"starrail.exe", "Honkai: Star Rail"},
    {"zenlesszonezero.exe", "Zenless Zone Zero"},
    {"marvel-win64-shipping.exe", "Marvel Rivals"},
    {"eldenring.exe", "Elden Ring"},
    {"cyberpunk2077.exe", "Cyberpunk 2077"},
    {"rdr2.exe", "Red Dead Redemption 2"},
    {"bg3.exe", "Baldur's Gate 3"},
    {"bg3_dx11.exe", "Baldur's Gate 3"},
    {"tslgame.exe", "PUBG: Battlegrounds"},
    {"rainbowsix.exe", "Rainbow Six Siege"},
    {"rainbowsix_be.exe", "Rainbow Six Siege"},
    {"rainbowsix_vulkan.exe", "Rainbow Six Siege"},
    {"deadbydaylight-win64-shipping.exe", "Dead by Daylight"},
    {"helldivers2.exe", "Helldivers 2"},
    {"palworld-win64-shipping.exe", "Palworld"},
    {"wow.exe", "World of Warcraft"},
    {"hearthstone.exe", "Hearthstone"},
    {"diablo iv.exe", "Diablo IV"},
    {"destiny2.exe", "Destiny 2"},
    {"warframe.x64.exe", "Warframe"},
    {"among us.exe", "Among Us"},
    {"fallguys_client_game.exe", "Fall Guys"},
    {"escapefromtarkov.exe", "Escape from Tarkov"},
    {"rustclient.exe", "Rust"},
    {"terraria.exe", "Terraria"},
    {"stardew valley.exe", "Stardew Valley"},
    {"ts4_x64.exe", "Los Sims 4"},
    {"forzahorizon5.exe", "Forza Horizon 5"},
    {"discovery.exe", "THE FINALS"},
    {"brawlhalla.exe", "Brawlhalla"},
    {"geometrydash.exe", "Geometry Dash"},
    {"osu!.exe", "osu!"},
    {"f1_24.exe", "F1 24"},
    {"f1_25.exe", "F1 25"},
    {"pathofexile.exe", "Path of Exile"},
    {"pathofexile_x64.exe", "Path of Exile"},
    {"pathofexilesteam.exe", "Path of Exile"},
    {"pathofexile_x64steam.exe", "Path of Exile"},
});

// The programs the games' Linux depots on Steam install and start: Counter-Strike 2 and Dota 2 run
// game/bin/linuxsteamrt64/cs2 and game/bin/linuxsteamrt64/dota2 (from cs2.sh and dota.sh);
// Terraria runs Terraria.bin.x86_64 (from its "Terraria" script); Stardew Valley runs
// "Stardew Valley" (from its "StardewValley" script). The other listed games ship no Linux build.
const std::array<KnownGame, 4> LINUX_KNOWN_GAMES = std::to_array<KnownGame>({
    {"cs2", "Counter-Strike 2"},
    {"dota2", "Dota 2"},
    {"terraria.bin.x86_64", "Terraria"},
    {"stardew valley", "Stardew Valley"},
});

// Whole folder names are compared, after trimming and lower-casing, so each spelling needs its own
// row, as with "wallpaper_engine" and "wallpaper engine".
const std::array<std::string_view, 14> STEAM_NON_GAMES = std::to_array<std::string_view>({
    "steamworks shared",
    "steamvr",
    "steam controller configs",
    "wallpaper_engine",
    "wallpaper engine",
    "obs studio",
    "blender",
    "lossless scaling",
    "soundpad",
    "vtube studio",
    "aseprite",
    "krita",
    "fpsvr",
    "steamlinkvr",
});

// Names with ".exe" belong here too, since Windows programs run under Wine can appear in the
// process list by their Windows names.
const std::array<std::string_view, 41> LINUX_EXCLUDED_EXES = std::to_array<std::string_view>({
    // This application's own executable.
    "vesperia",
    // Wine's loaders and server, and the Windows services Wine and Proton run beside a game.
    "wine",
    "wine64",
    "wine-preloader",
    "wine64-preloader",
    "wineserver",
    "winedevice.exe",
    "services.exe",
    "plugplay.exe",
    "svchost.exe",
    "rpcss.exe",
    "explorer.exe",
    "conhost.exe",
    "start.exe",
    "winedbg.exe",
    "wineboot.exe",
    "winemenubuilder.exe",
    "winebrowser.exe",
    "rundll32.exe",
    "tabtip.exe",
    "cmd.exe",
    "msiexec.exe",
    "regsvr32.exe",
    "mscorsvw.exe",
    // The native Steam client, its runtime containers and helpers.
    "steam",
    "steamwebhelper",
    "steam-launch-wrapper",
    "steam-runtime-launcher-service",
    "steam-runtime-launch-client",
    "steam-runtime-check-requirements",
    "steam-runtime-system-info",
    "pressure-vessel-wrap",
    "pressure-vessel-adverb",
    "pressure-vessel-launcher",
    "pv-bwrap",
    "srt-bwrap",
    "reaper",
    "fossilize_replay",
    "gameoverlayui",
    "steamerrorreporter",
    "streaming_client",
});

namespace {

// Java runs Minecraft: "java.exe" and "javaw.exe" on Windows, "java" natively on Linux.
constexpr std::array<std::string_view, 3> kJavaExes{"java.exe", "javaw.exe", "java"};

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
// ASCII.
bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// ICU takes 32-bit lengths, so longer text is clipped. Ill-formed sequences become U+FFFD in the
// conversion, which lossy_utf8 relies on.
icu::UnicodeString to_icu(std::string_view text) {
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), length));
}

// Trims Unicode white space from both ends of valid UTF-8.
std::string_view trim(std::string_view text) {
  // The result is a view into the argument, so the caller's text must outlive it. Each loop
  // decodes one character and moves its bound only if that was white space; the second stops at
  // `start`, so text of nothing but spaces gives an empty view.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  std::int32_t start = 0;
  while (start < length) {
    std::int32_t next = start;
    UChar32 c = 0;
    U8_NEXT(bytes, next, length, c);
    if (!u_isUWhiteSpace(c)) break;
    start = next;
  }
  std::int32_t end = length;
  while (end > start) {
    std::int32_t previous = end;
    UChar32 c = 0;
    U8_PREV(bytes, start, previous, c);
    if (!u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// Full Unicode lower case (one character may become several) of valid UTF-8.
std::string full_lower(std::string_view text) {
  std::string out;
  // ASCII text, the common case for executable names, needs no conversion to UTF-16 and back.
  if (is_ascii(text)) {
    out.assign(text);
    std::ranges::transform(out, out.begin(), [](char c) { return shell::ascii_lower(c); });
    return out;
  }
  auto wide = to_icu(text);
  // The root locale keeps the result independent of the user's language: Turkish rules would turn
  // "I" into a dotless i, and "MINECRAFT.EXE" would no longer match its row.
  wide.toLower(icu::Locale::getRoot());
  wide.toUTF8String(out);
  return out;
}

// The first `limit` Unicode scalar values of valid UTF-8.
std::string_view first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes have the form 10xxxxxx and are not counted. The cut falls before the
    // first lead byte past the limit, so no character is split: with limit 2, "añb" has lead bytes
    // at 0, 1 and 3 and is cut at 3, giving "añ".
    const bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    if (lead && count++ == limit) return text.substr(0, i);
  }
  return text;
}

template <std::size_t N>
std::unordered_set<std::string_view> set_of(const std::array<std::string_view, N>& names) {
  // The set holds views, not copies, so the names must outlive it; the tables' string literals
  // last as long as the program.
  return {names.begin(), names.end()};
}

bool is_excluded(std::string_view key) {
  static const auto excluded = [] {
    auto names = set_of(EXCLUDED_EXES);
    names.insert(LINUX_EXCLUDED_EXES.begin(), LINUX_EXCLUDED_EXES.end());
    return names;
  }();
  return excluded.contains(key);
}

std::optional<std::string_view> known_game(std::string_view key) {
  static const auto known = [] {
    std::unordered_map<std::string_view, std::string_view> names;
    // The first row of a name wins.
    for (const auto& row : KNOWN_GAMES) names.try_emplace(row.exe, row.name);
    // Added second, and try_emplace leaves an existing key alone, so KNOWN_GAMES wins over this
    // table.
    for (const auto& row : LINUX_KNOWN_GAMES) names.try_emplace(row.exe, row.name);
    return names;
  }();
  const auto found = known.find(key);
  if (found == known.end()) return std::nullopt;
  return found->second;
}

// The first known game, in the tables' order, whose longer name the kernel would cut to `key`.
std::optional<std::string_view> known_game_cut_to(std::string_view key) {
  // A shorter name cannot have been cut and a longer one was not, so only a key of exactly the
  // limit is tried. With a limit of 15 bytes, as on Linux, "pathofexile_x64" leads to
  // "pathofexile_x64.exe".
  if (key.size() != shell::kKernelNameLimit) return std::nullopt;
  const auto cut_to_key = [key](const KnownGame& row) {
    // Strictly longer, because a row equal to the key would already have been found by known_game.
    return row.exe.size() > key.size() && row.exe.starts_with(key);
  };
  if (const auto row = std::ranges::find_if(KNOWN_GAMES, cut_to_key); row != KNOWN_GAMES.end()) {
    return row->name;
  }
  if (const auto row = std::ranges::find_if(LINUX_KNOWN_GAMES, cut_to_key);
      row != LINUX_KNOWN_GAMES.end()) {
    return row->name;
  }
  return std::nullopt;
}

// Tool folders of the Steam library: the listed ones, and on Linux Proton's versions and the
// Steam Linux Runtime containers.
bool is_steam_tool(std::string_view lower_folder) {
  static const auto tools = set_of(STEAM_NON_GAMES);
  // The space after "proton" keeps the match to versions: "proton 9.0" is a tool, but a folder
  // called "protonium" is not. The runtime has no such separator, so "steamlinuxruntime_sniper"
  // matches by its beginning.
  return tools.contains(lower_folder) || lower_folder == "proton" ||
         lower_folder.starts_with("proton ") || lower_folder.starts_with("steamlinuxruntime");
}

// An ASCII-lower-cased copy with both separators as "\", so positions match the original.
std::string marker_haystack(std::string_view path) {
  std::string out(path);
  // Each byte maps to one byte. full_lower would not do here, since it can change the length and
  // shift the positions steam_game uses on the original path.
  std::ranges::transform(out, out.begin(),
                         [](char c) { return c == '/' ? '\\' : shell::ascii_lower(c); });
  return out;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  to_icu(bytes).toUTF8String(out);
  return out;
}

std::string exe_key(std::string_view raw) {
  // trim returns a view into the temporary from lossy_utf8, which lives until this whole
  // expression ends; splitting it up would need a named string.
  return full_lower(trim(lossy_utf8(raw)));
}

std::optional<std::string> steam_game(std::string_view raw_path) {
  const std::string path = lossy_utf8(raw_path);
  // The marker is sought in the folded copy, but the folder is cut from the original to keep its
  // letter case. "/x/SteamApps/common/Hades/bin/run" gives "Hades".
  const auto at = marker_haystack(path).find(STEAM_MARKER);
  if (at == std::string::npos) return std::nullopt;
  const auto start = at + STEAM_MARKER.size();
  // A separator must follow the folder, so a file lying directly in "common" names no game.
  const auto end = path.find_first_of("\\/", start);
  if (end == std::string::npos) return std::nullopt;
  const auto folder = trim(std::string_view(path).substr(start, end - start));
  if (folder.empty() || is_steam_tool(full_lower(folder))) return std::nullopt;
  return std::string(first_characters(folder, STEAM_NAME_LIMIT));
}

std::optional<std::string> game_of(std::string_view exe, const std::optional<std::string>& path,
                                   bool name_may_be_cut) {
  const auto key = exe_key(exe);
  // Exclusion comes first so that a crash handler inside a game's Steam folder is not reported
  // under that folder's name.
  if (key.empty() || is_excluded(key)) return std::nullopt;
  if (const auto known = known_game(key)) return std::string(*known);
  // The exact lookup has already failed here, so a complete name takes precedence over a guess
  // from its beginning.
  if (name_may_be_cut) {
    if (const auto known = known_game_cut_to(key)) return std::string(*known);
  }
  if (!path) return std::nullopt;
  // The Java executable says nothing about what it runs, so the path must contain "minecraft".
  // Without it the answer is none, even for a Java inside a Steam library folder, because
  // steam_game is not reached.
  if (std::ranges::find(kJavaExes, key) != kJavaExes.end()) {
    if (marker_haystack(*path).find(JAVA_MARKER) == std::string::npos) return std::nullopt;
    return "Minecraft";
  }
  return steam_game(*path);
}

std::vector<RunningGame> find_games(const std::vector<shell::ProcessEntry>& processes,
                                    std::uint32_t own) {
  std::vector<RunningGame> games;
  for (const auto& process : processes) {
    // Low ids belong to the system, such as 0 and 4 on Windows.
    if (process.id < 5 || process.id == own) continue;
    if (auto name = game_of(process.executable, process.image_path, process.name_may_be_cut)) {
      // A game running as several processes gives one entry for each; apply_scan tells them apart
      // by process id.
      games.push_back({process.id, std::move(*name)});
    }
  }
  return games;
}

std::vector<RunningGame> find_games() {
  const auto processes = shell::list_processes();
  // A failed listing looks the same to the caller as a scan that found no games.
  if (!processes) return {};
  return find_games(*processes, shell::current_process_id());
}

}  // namespace vesperia::games
