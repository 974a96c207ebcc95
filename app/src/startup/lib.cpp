#include "startup/lib.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "common/logging.h"
#include "config/settings.h"
#include "notifications/hooks.h"
#include "notifications/notify.h"
#include "pages/bridge.h"
#include "pages/links.h"
#include "pages/recovery.h"
#include "services/activity.h"
#include "services/ptt.h"
#include "services/tray.h"
#include "services/updates.h"
#include "window/caption.h"
#include "window/focus.h"
#include "window/frame.h"
#include "window/gem.h"
#include "window/titlebar.h"

namespace vesperia {
namespace {

std::string str(std::string_view text) {
  return std::string(text);
}

void log_taskbar_identity(shell::App& app) {
  const auto identity = app.process_identity();
  log_info(target::kTitlebar, identity
                                  ? "taskbar AppUserModelID: " + *identity
                                  : "taskbar AppUserModelID: Windows default (run from target\\)");
}

shell::WebViewConfig titlebar_config(shell::App& app) {
  shell::WebViewConfig config;
  config.label = frame::kTitlebarLabel;
  config.url = app.asset_url("titlebar.html");
  config.background = frame::kBackground;
  config.browser_args = str(frame::BROWSER_ARGS);
  // A strip of buttons: painted by the processor, its process stays small.
  config.painting = shell::WebViewConfig::Painting::Processor;
  // Its animations (the lit plan) cost nothing while nobody can see them.
  config.hidden_while_covered = true;
  // The title bar page never leaves the asset origin.
  config.on_navigation = [](shell::WebView&, const shell::NavigationRequest& request) {
    return links::is_asset_url(request.url);
  };
  config.on_process_ended = recovery::process_ended_handler(app);
  return config;
}

shell::WebViewConfig site_config(shell::App& app, const std::string& start) {
  shell::WebViewConfig config;
  config.label = frame::kSiteLabel;
  config.url = app.asset_url("index.html");
  // The start screen paints sooner without the graphics processor; the site gets it.
  config.painting = shell::WebViewConfig::Painting::ProcessorUntilRemotePage;
  config.background = frame::kBackground;
  config.browser_args = str(frame::BROWSER_ARGS);
  config.main_frame_scripts = site_scripts(start, StartScreen::Probe);
  links::attach_handlers(app, config);
  frame::give_browser_controls(config);
  // After the link handlers' own work on each finished load (push-to-talk), the game last shared;
  // and a title bar that kept losing its process comes back with the site's page.
  config.on_page_load_finished = [&app, links_loaded = std::move(config.on_page_load_finished)](
                                     shell::WebView& view, const std::string& url) {
    if (links_loaded) links_loaded(view, url);
    (void)view.evaluate_script(activity::activity_script(app));
    recovery::on_site_page_loaded(app);
  };
  config.on_page_load_committed = [&app,
                                   links_committed = std::move(config.on_page_load_committed)](
                                      shell::WebView& view, const std::string& url) {
    if (links_committed) links_committed(view, url);
    recovery::note_site_address(app, url);
  };
  config.on_process_ended = recovery::process_ended_handler(app);
  return config;
}

shell::Status create_webviews(shell::App& app, shell::Window& main, const std::string& start) {
  const auto size = main.inner_size();
  if (!size) return size.error();
  const auto scale = main.scale_factor();
  if (!scale) return scale.error();
  const double width = size->width / *scale, height = size->height / *scale;

  // The site view comes first, and the title bar's engine view (with its engine process) waits
  // until the site's page has come: the start screen, and the site after it, are the critical
  // path, and a second engine process starting meanwhile competes for the processor. Both views
  // exist (and are laid out) when this returns.
  auto site = main.add_webview(
      site_config(app, start),
      {0, frame::TITLEBAR_HEIGHT, width, std::max(0.0, height - frame::TITLEBAR_HEIGHT)});
  if (!site) return site.error();

  auto titlebar_setup = titlebar_config(app);
  titlebar_setup.start_after = *site;
  const double titlebar_width = std::max(0.0, width - 3 * frame::CAPTION_BUTTON_WIDTH);
  auto titlebar =
      main.add_webview(std::move(titlebar_setup), {0, 0, titlebar_width, frame::TITLEBAR_HEIGHT});
  if (!titlebar) return titlebar.error();
  return {};
}

}  // namespace

std::vector<std::string> site_scripts(std::string_view start, StartScreen start_screen) {
  return {bridge_script(frame::kMainLabel, start, links::SITE(), start_screen),
          std::string(hooks::socket_observer_script())};
}

std::vector<std::string> launch_links(const std::vector<std::string>& args) {
  if (args.size() != 2) return {};
  const auto url = links::parse_url(args[1]);
  if (!url || url->scheme != build::kDeepLinkScheme) return {};
  return {args[1]};
}

std::string start_path(const std::vector<std::string>& args) {
  for (const auto& link : launch_links(args)) {
    if (auto path = links::deep_link_path(link)) return *path;
  }
  return "/";
}

void on_new_urls(shell::App& app, std::string_view payload) {
  const auto urls = nlohmann::json::parse(payload, nullptr, false);
  if (!urls.is_array()) return;
  for (const auto& url : urls) {
    if (!url.is_string()) continue;
    const auto path = links::deep_link_path(url.get<std::string>());
    if (!path) continue;
    log_info(target::kLib, "vesperia:// link: " + *path);
    links::open_in_site(app, links::site_url(*path));
    return;
  }
}

void on_second_launch(shell::App& app, const std::vector<std::string>& args) {
  // Tests stand in for a click on the update button with a second launch.
  if (!build::kRelease && args.size() == 2 && args[1] == "--test-update-action") {
    updates::update_action(app);
    return;
  }
  if (const auto links = launch_links(args); !links.empty()) {
    on_new_urls(app, nlohmann::json(links).dump());
  }
  frame::reveal_main(app);
}

bool started_minimized(const std::vector<std::string>& args) {
  return std::ranges::find(args, "--minimized") != args.end();
}

std::optional<std::string> taskbar_identity(
    const std::optional<std::filesystem::path>& executable) {
  if (executable) {
    const auto folder = executable->parent_path();
    const auto last = folder.filename().string();
    const auto before = folder.parent_path().filename().string();
    if (before == "target" && (last == "debug" || last == "release")) return std::nullopt;
  }
  return str(build::kIdentifier);
}

long long elapsed_ms(LaunchClock::time_point launch) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(LaunchClock::now() - launch).count();
}

std::string site_origin() {
  const auto& site = links::SITE();
  std::string origin = site.scheme + "://" + site.host.value_or("");
  if (site.port) origin += ":" + std::to_string(*site.port);
  return origin;
}

std::vector<std::string> site_page_patterns() {
  std::vector<std::string> patterns{site_origin() + "/*"};
  if (links::SITE().scheme == "https")
    patterns.push_back("https://*." + *links::SITE().host + "/*");
  return patterns;
}

std::vector<shell::CommandGrant> command_grants() {
  const std::vector<std::string> windows{frame::kMainLabel, "popup-*"};
  const std::string host = str(build::kSiteHost);
  std::vector<shell::CommandGrant> grants;
  if (!build::kRelease) {
    // Development and test builds show the dev site on loopback.
    grants.push_back(
        {{"vesperia_status"}, windows, {}, true, {"http://localhost:*/*", "http://127.0.0.1:*/*"}});
  }
  grants.push_back({{"vesperia_status"},
                    windows,
                    {},
                    true,
                    {"https://" + host + "/*", "https://*." + host + "/*"}});
  // The socket observer's frames: only the main frame of a site page in the main window's site
  // web view; never its iframes, pop-ups or the title bar.
  grants.push_back({{hooks::kSocketFrameCommand},
                    {frame::kMainLabel},
                    {frame::kSiteLabel},
                    false,
                    site_page_patterns(),
                    true});
  grants.push_back(
      {{"titlebar_action", "titlebar_state", gem::kCommand,
        std::string(shell::kStartDraggingCommand), std::string(shell::kToggleMaximizeCommand)},
       {frame::kMainLabel},
       {frame::kTitlebarLabel},
       true,
       {}});
  return grants;
}

frame::WindowHooks window_hooks() {
  return {.tray_icon_shown = tray::icon_shown,
          .closed_to_tray = notify::show_tray_hint_once,
          .update_clicked = updates::update_action,
          .share_activity = activity::set_sharing};
}

shell::Status setup(shell::App& app, LaunchClock::time_point launch) {
  app.states().manage(std::make_shared<settings::SettingsState>(settings::load(app)));
  app.states().manage(std::make_shared<frame::FrameState>());
  frame::connect(app, window_hooks());
  app.global_shortcuts().set_handler(
      [&app](const shell::ShortcutEvent& event) { ptt::handle_shortcut(app, event); });
  log_info(target::kLib, "VESPERIA " + str(build::kVersion) + " starting");
  log_taskbar_identity(app);
  const auto start = start_path(app.args());
  if (start != "/") log_info(target::kLib, "started by a vesperia:// link: " + start);
  recovery::start(app, start, site_scripts);

  const bool minimized = started_minimized(app.args());
  auto created = app.create_window(frame::main_window_config());
  if (!created) return created.error();
  auto main = *created;
  titlebar::apply_chrome(app, *main);
  auto on_caption_exit = [&app](shell::FocusExit exit) { focus::on_caption_exit(app, exit); };
  if (auto strip = caption::install_caption(app, *main, on_caption_exit); !strip) {
    log_warn("vesperia_desktop_lib::caption",
             "caption buttons not shown: " + strip.error().message);
  }

  if (auto painted = gem::install(app, *main); !painted) {
    log_warn(target::kTitlebar, "the plan's gem is left to the page: " + painted.error().message);
  }
  focus::install(app, *main);

  if (!minimized) {
    (void)main->show();
    log_info(target::kLib,
             "window shown " + std::to_string(elapsed_ms(launch)) + " ms after launch");
  }
  links::set_popup_scripts(app, [](const std::string& label) {
    return std::vector<std::string>{bridge_script(label, "/")};
  });
  links::set_page_loaded(app, ptt::on_page_loaded);
  if (auto made = create_webviews(app, *main, start); !made) return made;

  auto site = main->webview(frame::kSiteLabel);
  frame::apply_user_agent(*site);
  hooks::install_hooks(app, *site);
  frame::install_history_hook(app, *site);
  recovery::follow_site_history(app, *site);
  frame::layout(app, *main);
  (void)main->on_event([&app](const shell::WindowEvent& event, shell::WindowEventContext& context) {
    frame::on_window_event(app, event, context);
  });

  // Without a tray to come back through, a --minimized start shows the window minimised.
  if (minimized) frame::start_in_tray(app);
  if (auto tray = tray::build_tray(app); !tray) {
    log_warn(target::kTray, "tray icon not shown: " + tray.error().message);
    frame::on_tray_lost(app);
  }
  // A key that cannot be registered at start clears the setting: the menu shows that too.
  ptt::apply(app, [&app](bool on) { tray::show_push_to_talk(app, on); });
  if (auto checking = updates::start(app); !checking) return checking;
  if (auto watching = activity::start(app); !watching) return watching;

  if (!minimized) frame::reveal_main(app);
  log_info(target::kLib, "ready " + std::to_string(elapsed_ms(launch)) + " ms after launch");
  return {};
}

}  // namespace vesperia
