/*
 * Decides whether a web page may call a native command. command_allowed tries the grants through
 * grant_covers, which checks the command name, the window and web view labels and the frame, and
 * then the page's URL by same_origin or url_matches. Both of those rest on split, which breaks
 * URLs and patterns into comparable parts. A URL that does not split is refused, and no state is
 * kept between calls.
 */
#include "shell/core/permissions.h"

#include <algorithm>
#include <optional>

#include "shell/api/ascii.h"

namespace shell {
namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;  // empty when the URL names none
  std::string path;  // from the first "/" after the authority, query and fragment cut off
};

// Splits "scheme://host[:port]/path?query#fragment". Page URLs come from the engine already in
// canonical form; anything without an authority (about:, data:, blob:) does not split.
std::optional<UrlParts> split(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return std::nullopt;
  UrlParts parts{ascii_lower(url.substr(0, scheme_end)), {}, {}, {}};
  auto rest = url.substr(scheme_end + 3);
  const auto authority_end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, authority_end);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no credentials
  // The last colon starts the port: "localhost:*" gives host "localhost" and port "*". An
  // authority with a bracket stays whole, so the colons inside an IPv6 address are not taken for a
  // port's.
  if (const auto colon = authority.rfind(':');
      colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    parts.port = std::string(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
  }
  parts.host = ascii_lower(authority);
  if (authority_end != std::string_view::npos && rest[authority_end] == '/') {
    auto path = rest.substr(authority_end);
    parts.path = std::string(path.substr(0, path.find_first_of("?#")));
  } else {
    parts.path = "/";
  }
  return parts;
}

bool host_matches(std::string_view pattern, const std::string& host) {
  if (pattern.starts_with("*.")) {
    // The dot stays in the suffix: "*.a.com" covers "x.a.com" but neither "a.com" nor "xa.com".
    const auto suffix = pattern.substr(1);  // ".host"
    return host.size() > suffix.size() && host.ends_with(suffix);
  }
  return host == pattern;
}

bool path_matches(std::string_view pattern, const std::string& path) {
  if (pattern.ends_with("*")) return path.starts_with(pattern.substr(0, pattern.size() - 1));
  return path == pattern;
}

bool label_matches(const std::string& pattern, const std::string& label) {
  if (pattern.ends_with("*")) return label.starts_with(pattern.substr(0, pattern.size() - 1));
  return label == pattern;
}

bool any_label_matches(const std::vector<std::string>& patterns, const std::string& label) {
  return std::ranges::any_of(patterns, [&](const auto& p) { return label_matches(p, label); });
}

bool grant_covers(const CommandGrant& grant, const CommandCaller& caller,
                  std::string_view asset_origin) {
  if (std::ranges::find(grant.commands, caller.command) == grant.commands.end()) return false;
  // An empty window list matches nothing, whereas an empty web view list sets no limit.
  if (!any_label_matches(grant.windows, caller.window)) return false;
  if (!grant.webviews.empty() && !any_label_matches(grant.webviews, caller.webview)) return false;
  if (grant.main_frame_only && !caller.main_frame) return false;
  // Pages of the asset origin need no URL pattern; other pages must match one.
  if (grant.asset_origin && same_origin(asset_origin, caller.page_url)) return true;
  return std::ranges::any_of(grant.url_patterns, [&](const auto& pattern) {
    return url_matches(pattern, caller.page_url);
  });
}

}  // namespace

bool same_origin(std::string_view origin, std::string_view url) {
  const auto a = split(origin), b = split(url);
  return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

bool url_matches(std::string_view pattern, std::string_view url) {
  const auto want = split(pattern), have = split(url);
  if (!want || !have) return false;
  if (want->scheme != have->scheme || !host_matches(want->host, have->host)) return false;
  // A pattern without a port matches only URLs that name none; "*" takes any port or none.
  if (want->port != "*" && want->port != have->port) return false;
  return path_matches(want->path, have->path);
}

bool command_allowed(const std::vector<CommandGrant>& grants, const CommandCaller& caller,
                     std::string_view asset_origin) {
  // One grant must meet every condition by itself; an empty list allows nothing.
  return std::ranges::any_of(
      grants, [&](const auto& grant) { return grant_covers(grant, caller, asset_origin); });
}

}  // namespace shell
