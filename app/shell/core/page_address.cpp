#include "shell/core/page_address.h"

#include "shell/api/ascii.h"
#include "shell/api/asset_origin.h"
#include "shell/core/permissions.h"

namespace shell {
namespace {

bool is_scheme_char(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme before the first ':', empty when the address does not start with a valid one.
std::string_view scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_char(url[i], i == 0)) return {};
  }
  return url.substr(0, colon);
}

}  // namespace

bool is_asset_page(std::string_view url) {
  return same_origin(kAssetOrigin, url);
}

bool is_requested_over_network(std::string_view url) {
  const auto scheme = ascii_lower(scheme_of(url));
  return scheme == "http" || scheme == "https";
}

}  // namespace shell
