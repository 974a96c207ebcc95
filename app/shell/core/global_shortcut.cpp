#include "shell/core/global_shortcut.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <utility>

#include "shell/api/ascii.h"

namespace shell {
namespace {

std::optional<std::uint8_t> modifier_of(const std::string& token) {
  static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 13> kModifiers{{
      {"shift", modifier::kShift},
      {"control", modifier::kControl},
      {"ctrl", modifier::kControl},
      {"alt", modifier::kAlt},
      {"option", modifier::kAlt},
      {"super", modifier::kSuper},
      {"command", modifier::kSuper},
      {"cmd", modifier::kSuper},
      // Control everywhere but on macOS, where this shell does not run.
      {"commandorcontrol", modifier::kControl},
      {"commandorctrl", modifier::kControl},
      {"cmdorctrl", modifier::kControl},
      {"cmdorcontrol", modifier::kControl},
      {"meta", modifier::kSuper},
  }};
  for (const auto& [name, bit] : kModifiers) {
    if (token == name) return bit;
  }
  return std::nullopt;
}

// Short forms, lower case, and the code each one names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 44> kAliases{{
    {"esc", "Escape"},
    {"return", "Enter"},
    {"del", "Delete"},
    {"ins", "Insert"},
    {"up", "ArrowUp"},
    {"down", "ArrowDown"},
    {"left", "ArrowLeft"},
    {"right", "ArrowRight"},
    {"pgup", "PageUp"},
    {"pgdn", "PageDown"},
    {"printscr", "PrintScreen"},
    {"menu", "ContextMenu"},
    {"-", "Minus"},
    {"=", "Equal"},
    {"[", "BracketLeft"},
    {"]", "BracketRight"},
    {"\\", "Backslash"},
    {";", "Semicolon"},
    {"'", "Quote"},
    {"`", "Backquote"},
    {",", "Comma"},
    {".", "Period"},
    {"/", "Slash"},
    {"numadd", "NumpadAdd"},
    {"numsub", "NumpadSubtract"},
    {"nummult", "NumpadMultiply"},
    {"numdiv", "NumpadDivide"},
    {"numdec", "NumpadDecimal"},
    {"numenter", "NumpadEnter"},
    {"volumeup", "AudioVolumeUp"},
    {"volumedown", "AudioVolumeDown"},
    {"volumemute", "AudioVolumeMute"},
    {"mediaplaypause", "MediaPlayPause"},
    {"playpause", "MediaPlayPause"},
    {"mediastop", "MediaStop"},
    {"medianexttrack", "MediaTrackNext"},
    {"mediaprevtrack", "MediaTrackPrevious"},
    {"mediaprevioustrack", "MediaTrackPrevious"},
    {"nexttrack", "MediaTrackNext"},
    {"prevtrack", "MediaTrackPrevious"},
    {"voldown", "AudioVolumeDown"},
    {"volup", "AudioVolumeUp"},
    {"volmute", "AudioVolumeMute"},
    {"spacebar", "Space"},
}};

// Codes without a numbered family, spelled as KeyboardEvent code spells them.
constexpr std::array<std::string_view, 45> kNamedCodes{
    "Space",
    "Enter",
    "Tab",
    "Escape",
    "Backspace",
    "Delete",
    "Insert",
    "Home",
    "End",
    "PageUp",
    "PageDown",
    "ArrowUp",
    "ArrowDown",
    "ArrowLeft",
    "ArrowRight",
    "PrintScreen",
    "ScrollLock",
    "Pause",
    "CapsLock",
    "NumLock",
    "ContextMenu",
    "Minus",
    "Equal",
    "BracketLeft",
    "BracketRight",
    "Backslash",
    "Semicolon",
    "Quote",
    "Backquote",
    "Comma",
    "Period",
    "Slash",
    "NumpadAdd",
    "NumpadSubtract",
    "NumpadMultiply",
    "NumpadDivide",
    "NumpadDecimal",
    "NumpadEnter",
    "AudioVolumeUp",
    "AudioVolumeDown",
    "AudioVolumeMute",
    "MediaPlayPause",
    "MediaStop",
    "MediaTrackNext",
    "MediaTrackPrevious",
};

// "F1" … "F24".
std::optional<std::string> function_key(const std::string& token) {
  if (token.size() < 2 || token.size() > 3 || token[0] != 'f') return std::nullopt;
  if (token[1] == '0' || !std::all_of(token.begin() + 1, token.end(), ::isdigit)) {
    return std::nullopt;
  }
  const int number = std::stoi(token.substr(1));
  if (number < 1 || number > 24) return std::nullopt;
  return "F" + std::to_string(number);
}

std::optional<std::string> key_of(const std::string& token) {
  if (token.size() == 1 && std::isalpha(static_cast<unsigned char>(token[0]))) {
    return "Key" + std::string(1, static_cast<char>(std::toupper(token[0])));
  }
  if (token.size() == 4 && token.starts_with("key") &&
      std::isalpha(static_cast<unsigned char>(token[3]))) {
    return "Key" + std::string(1, static_cast<char>(std::toupper(token[3])));
  }
  if (token.size() == 1 && std::isdigit(static_cast<unsigned char>(token[0]))) {
    return "Digit" + token;
  }
  if (token.size() == 6 && token.starts_with("digit") &&
      std::isdigit(static_cast<unsigned char>(token[5]))) {
    return "Digit" + token.substr(5);
  }
  for (const std::string_view prefix : {"numpad", "num"}) {
    if (token.size() == prefix.size() + 1 && token.starts_with(prefix) &&
        std::isdigit(static_cast<unsigned char>(token.back()))) {
      return "Numpad" + token.substr(prefix.size());
    }
  }
  if (auto f = function_key(token)) return f;
  for (const auto& [alias, code] : kAliases) {
    if (token == alias) return std::string(code);
  }
  for (const auto code : kNamedCodes) {
    if (token == ascii_lower(code)) return std::string(code);
  }
  return std::nullopt;
}

}  // namespace

Result<Chord> parse_chord(std::string_view text) {
  if (text.empty()) return make_error("the shortcut is empty");
  Chord chord;
  std::optional<std::string> key;
  std::size_t start = 0;
  while (true) {
    const auto plus = text.find('+', start);
    const auto token = text.substr(start, plus == std::string_view::npos ? plus : plus - start);
    if (token.empty()) {
      return make_error("the shortcut \"" + std::string(text) + "\" has an empty part");
    }
    const auto name = ascii_lower(token);
    if (const auto bit = modifier_of(name)) {
      chord.modifiers |= *bit;
    } else if (auto code = key_of(name)) {
      if (key) {
        return make_error("the shortcut \"" + std::string(text) + "\" names more than one key");
      }
      key = std::move(code);
    } else {
      return make_error("unknown key or modifier \"" + std::string(token) + "\"");
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!key) return make_error("the shortcut \"" + std::string(text) + "\" names no key");
  chord.key = std::move(*key);
  return chord;
}

std::string chord_text(const Chord& chord) {
  std::string text;
  for (const auto& [bit, name] :
       {std::pair{modifier::kControl, "Control"}, std::pair{modifier::kAlt, "Alt"},
        std::pair{modifier::kShift, "Shift"}, std::pair{modifier::kSuper, "Super"}}) {
    if (chord.modifiers & bit) text += std::string(name) + "+";
  }
  return text + chord.key;
}

}  // namespace shell
