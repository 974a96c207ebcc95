// The page bridge: the script the application injects at document start into the main frame of
// the site web view and of every pop-up's web view. Its JavaScript source is compiled in.
#pragma once

#include <string>
#include <string_view>

#include "pages/links.h"

namespace vesperia {

// The bridge's JavaScript source, as compiled into the application.
std::string_view bridge_source();

// How the start screen begins: probing the site, or showing its offline panel at once and
// waiting for the user's "Reintentar" (a site view that keeps losing its engine process).
enum class StartScreen { Probe, OfflineAtOnce };

// The record the bridge is started with, as compact JSON: the window label, the site's base URL,
// the absolute URL of the page to open first (the site joined with `start`, a site path), the
// application's version and platform; and `offline`, only for a start screen that shows its
// offline panel at once.
std::string bridge_boot(std::string_view window, std::string_view start,
                        const links::Url& site = links::SITE(),
                        StartScreen start_screen = StartScreen::Probe);

// The full script for one web view: the bridge source as the body of a function called with its
// record.
std::string bridge_script(std::string_view window, std::string_view start,
                          const links::Url& site = links::SITE(),
                          StartScreen start_screen = StartScreen::Probe);

}  // namespace vesperia
