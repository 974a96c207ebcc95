// ASCII-only text helpers for protocol text (schemes, hosts, key names), where locale rules must
// not apply.
#pragma once

#include <string>
#include <string_view>

namespace shell {

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

}  // namespace shell
