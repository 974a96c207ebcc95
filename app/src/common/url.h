// URLs as the browser engine parses them, for the link rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesperia::links {

// A URL as the browser engine's parser records it, for the schemes the application meets.
struct Url {
  std::string scheme;  // lower case, without the ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialised; may be empty for non-special schemes and file
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  std::vector<std::string> segments;  // the path, segment by segment, when it is not opaque
  std::optional<std::string> opaque_path;  // the path of "mailto:x", "tel:x", "vesperia:x" …
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // http, https, ws, wss, ftp and file: the schemes with a default port and a hierarchical path.
  bool special() const;
  // The serialised path: the opaque path, or "/" before each segment.
  std::string path() const;
  std::string href() const;
  bool operator==(const Url&) const = default;
};

// Parses the input, resolving it against the base when one is given; none when it fails.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// True when both URLs have the same tuple origin (scheme, host, port) and it is not opaque.
bool same_origin(const Url& a, const Url& b);

}  // namespace vesperia::links
