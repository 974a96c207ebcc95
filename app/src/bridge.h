// The page bridge: the script the application injects at document start into the main frame of
// the site web view and of every pop-up's web view. Its JavaScript source is compiled in.
#pragma once

#include <string>
#include <string_view>

#include "links.h"

namespace vesperia {

// The bridge's JavaScript source, as compiled into the application.
std::string_view bridge_source();

// The record the bridge is started with, as compact JSON: the window label, the site's base URL,
// the absolute URL of the page to open first (the site joined with `start`, a site path) and the
// application's version.
std::string bridge_boot(std::string_view window, std::string_view start,
                        const links::Url& site = links::SITE());

// The full script for one web view: the bridge source as the body of a function called with its
// record.
std::string bridge_script(std::string_view window, std::string_view start,
                          const links::Url& site = links::SITE());

}  // namespace vesperia
