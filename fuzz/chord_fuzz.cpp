// The chord parser on arbitrary text: it never crashes, and what it accepts has one key and
// prints to a text that parses back to the same chord.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/core/global_shortcut.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto chord = shell::parse_chord(text);
  if (!chord) {
    if (chord.error().message.empty()) std::abort();
    return 0;
  }
  if (chord->key.empty() || chord->modifiers > 15) std::abort();
  const auto again = shell::parse_chord(shell::chord_text(*chord));
  if (!again || !(*again == *chord)) std::abort();
  return 0;
}
