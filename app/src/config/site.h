// The site this build shows: its base URL, which URLs are its pages, and the site-path rule for
// every path that comes from outside.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/url.h"

namespace vesperia::links {

// The site base URL of this build, parsed once on first use; its serialised form ends in "/".
// The functions below take it as their default site; tests pass others.
const Url& SITE();

// True for the site's own origin and for any https subdomain of the site host.
bool is_site_url(const Url& url, const Url& site = SITE());
bool is_site_url(std::string_view url, const Url& site = SITE());

// The site-path rule for every path that comes from outside (links, notification records): the
// normalised path, query and fragment of a page of the site, or none.
std::optional<std::string> same_path(std::string_view value, const Url& site = SITE());

// The site path resolved against the site, or the site's base URL itself when that fails.
std::string site_url(std::string_view path, const Url& site = SITE());

// The site path a "vesperia:" link names, or none (another scheme, or a path the rule refuses).
std::optional<std::string> deep_link_path(const Url& url, const Url& site = SITE());
std::optional<std::string> deep_link_path(std::string_view url, const Url& site = SITE());

}  // namespace vesperia::links
