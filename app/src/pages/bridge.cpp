#include "pages/bridge.h"

#include <nlohmann/json.hpp>

#include "build_config.h"
#include "shell/platform.h"

namespace vesperia {

namespace generated {
extern const std::string_view kBridgeSource;  // from bridge.js, at build time
}  // namespace generated

std::string_view bridge_source() {
  return generated::kBridgeSource;
}

std::string bridge_boot(std::string_view window, std::string_view start, const links::Url& site,
                        StartScreen start_screen) {
  // In this order, as the bridge's header describes it.
  nlohmann::ordered_json boot;
  boot["window"] = std::string(window);
  boot["site"] = site.href();
  boot["start"] = links::site_url(start, site);
  boot["version"] = std::string(build::kVersion);
  boot["platform"] = std::string(shell::kPlatformId);  // pages may tailor to the system
  if (start_screen == StartScreen::OfflineAtOnce) boot["offline"] = true;
  // A label or path is never invalid UTF-8 here; should one be, it must not abort start-up.
  return boot.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string bridge_script(std::string_view window, std::string_view start, const links::Url& site,
                          StartScreen start_screen) {
  std::string script = "(function (BOOT) {\n";
  script += bridge_source();
  script += "\n})(";
  script += bridge_boot(window, start, site, start_screen);
  script += ");";
  return script;
}

}  // namespace vesperia
