/*
 * Decides which URLs belong to the site and turns outside input into paths on it. Deep links are
 * rebuilt into a path and go through same_path, which resolves them against the site and returns
 * the normalised path, query and fragment; site_url makes a full URL from such a path. SITE()
 * holds the shared base URL, and the other functions take the site as an argument.
 */
#include "config/site.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "build_config.h"

namespace vesperia::links {

namespace {

std::string strip_leading_slashes(std::string_view path) {
  return std::string(path.substr(std::min(path.find_first_not_of('/'), path.size())));
}

}  // namespace

const Url& SITE() {
  static const Url site = [] {
    auto parsed = parse_url(build::kSiteUrl);
    // The link rules compare hosts, so a build value without one ends the process at first use.
    if (!parsed || !parsed->host) {
      std::fputs("valid site URL\n", stderr);
      std::abort();
    }
    return *std::move(parsed);
  }();
  return site;
}

bool is_site_url(const Url& url, const Url& site) {
  if (url.scheme == site.scheme && url.host == site.host && url.port == site.port) return true;
  // The added dot makes "a.example.com" match "example.com" while "notexample.com" does not; this
  // second rule ignores the port.
  return url.scheme == "https" && url.host && site.host &&
         (*url.host == *site.host || url.host->ends_with("." + *site.host));
}

bool is_site_url(std::string_view url, const Url& site) {
  const auto parsed = parse_url(url);
  return parsed && is_site_url(*parsed, site);
}

std::optional<std::string> same_path(std::string_view value, const Url& site) {
  if (value.empty() || value.size() > 500 || value[0] != '/') return std::nullopt;
  if (value.size() > 1 && (value[1] == '/' || value[1] == '\\')) return std::nullopt;
  // Checked before parsing, because a URL parser drops tabs and newlines and would turn "/", tab,
  // "/" into "//".
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte == 0x7F) return std::nullopt;
  }
  const auto resolved = parse_url(value, &site);
  if (!resolved) return std::nullopt;
  std::string candidate = resolved->path();
  if (resolved->query) candidate += "?" + *resolved->query;
  if (resolved->fragment) candidate += "#" + *resolved->fragment;
  if (!same_origin(*resolved, site) || candidate.starts_with("//")) return std::nullopt;
  return candidate;
}

std::string site_url(std::string_view path, const Url& site) {
  const auto resolved = parse_url(path, &site);
  return resolved ? resolved->href() : site.href();
}

std::optional<std::string> deep_link_path(const Url& url, const Url& site) {
  if (url.scheme != build::kDeepLinkScheme) return std::nullopt;
  std::string built = "/";
  if (url.opaque_path) {  // "vesperia:noches/12": nothing but a path after the colon
    // Leading slashes go, so that built does not begin with "//", which same_path refuses.
    built += strip_leading_slashes(*url.opaque_path);
  } else {  // "vesperia://host/path" and "vesperia:/path"
    const bool has_host = url.host && !url.host->empty();
    if (has_host) built += *url.host;
    const std::string rest = strip_leading_slashes(url.path());
    if (!rest.empty()) built += (has_host ? "/" : "") + rest;
  }
  if (url.query) built += "?" + *url.query;
  if (url.fragment) built += "#" + *url.fragment;
  return same_path(built, site);
}

std::optional<std::string> deep_link_path(std::string_view url, const Url& site) {
  const auto parsed = parse_url(url);
  return parsed ? deep_link_path(*parsed, site) : std::nullopt;
}

}  // namespace vesperia::links
