// What a web view's behaviour needs to know of a page's address, read from the address alone.
#pragma once

#include <string_view>

namespace shell {

// A page of the application's own, served from the asset origin.
bool is_asset_page(std::string_view url);

// An address whose documents the engine fetches over the network (http and https, in any case).
bool is_requested_over_network(std::string_view url);

}  // namespace shell
