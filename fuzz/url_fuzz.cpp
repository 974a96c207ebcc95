// The URL parser and the two site-path rules built on it, with the properties they promise:
// a parsed URL reads back to itself, and a path the rules accept is accepted again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pages/links.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

void check_round_trip(const vesperia::links::Url& url) {
  const std::string href = url.href();
  const auto again = vesperia::links::parse_url(href);
  require(again.has_value());
  require(again->href() == href);
}

// The rules bound the value they are given (500 bytes), not the percent-encoded path they return,
// which may be longer: only a path within the bound can be given back to them.
constexpr std::size_t kSitePathLimit = 500;

void check_site_path(const std::optional<std::string>& path) {
  if (!path) return;
  require(path->starts_with('/') && !path->starts_with("//"));
  if (path->size() <= kSitePathLimit) require(vesperia::links::same_path(*path) == path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  using namespace vesperia::links;

  if (const auto url = parse_url(input)) check_round_trip(*url);
  if (const auto relative = parse_url(input, &SITE())) check_round_trip(*relative);
  check_site_path(same_path(input));
  check_site_path(deep_link_path(input));
  (void)classify_link(input);
  return 0;
}
