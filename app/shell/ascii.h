// ASCII-only text helpers for protocol text (schemes, hosts, key names), where locale rules must
// not apply.
#pragma once

#include <string>
#include <string_view>

namespace shell {

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace shell
