#include "pages/links.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <utility>

#include "build_config.h"
#include "common/logging.h"
#include "common/utf8.h"
#include "pages/page_permissions.h"
#include "pages/recovery.h"
#include "shell/api/asset_origin.h"
#include "window/frame.h"
#include "window/titlebar.h"

namespace vesperia::links {

std::atomic<std::uint32_t> POPUP_COUNTER = 1;

// ---- deciding where a link goes ----------------------------------------------------------------

namespace {

static_assert(build::kSignInHostedSuffix.size() == 12 && build::kSignInHostedSuffix.front() == '.',
              "the hosted sign-in suffix is a 12-character domain suffix beginning with '.'");
static_assert(build::kSignInGooglePrefix.size() == 16 && build::kSignInGooglePrefix.back() == '.',
              "the Google sign-in prefix is 16 characters ending in '.'");
static_assert(build::kSignInYoutubeHost.size() == 20, "the YouTube sign-in host is 20 characters");

// Google signs in on accounts.google.com and sets its cookies through the country domains
// (accounts.google.de, accounts.google.co.uk, accounts.google.com.br). Only those shapes pass: a
// host such as accounts.google.example.net belongs to whoever owns example.net, and inside the
// window, which shows no address, it could pass for Google's sign-in.
bool is_google_sign_in_host(std::string_view host) {
  if (host.size() < build::kSignInGooglePrefix.size() ||
      !host.starts_with(build::kSignInGooglePrefix)) {
    return false;
  }
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  const auto letters = [&](std::string_view label, std::size_t min, std::size_t max) {
    return label.size() >= min && label.size() <= max && std::ranges::all_of(label, letter);
  };
  const std::string_view rest = host.substr(build::kSignInGooglePrefix.size());
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return letters(rest, 2, 63);  // google.com, google.de
  const auto second_level = rest.substr(0, dot);
  return (second_level == "co" || second_level == "com") && letters(rest.substr(dot + 1), 2, 2);
}

bool is_sign_in_url(const Url& url) {
  if (url.scheme != "https" || !url.host) return false;
  const std::string& host = *url.host;
  if (host.ends_with(build::kSignInHostedSuffix) && url.path().starts_with("/auth/v1/")) {
    return true;
  }
  return is_google_sign_in_host(host) || host == build::kSignInYoutubeHost;
}

LinkAction classify(const Url& url, const Url& site) {
  if (is_site_url(url, site)) return Stay{};
  if (is_sign_in_url(url)) return Stay{};
  if (url.scheme == shell::kAssetScheme || url.host == shell::kAssetHost) return Stay{};
  if (url.scheme == "about") return Stay{};
  if (url.scheme == "tel" || url.scheme == "http" || url.scheme == "https" ||
      url.scheme == "mailto") {
    return Browser{};
  }
  if (url.scheme == build::kDeepLinkScheme) {
    if (const auto path = deep_link_path(url, site)) return OpenInSite{site_url(*path, site)};
  }
  return Block{};
}

}  // namespace

LinkAction classify_link(std::string_view url, const Url& site) {
  const auto parsed = parse_url(url);
  return parsed ? classify(*parsed, site) : LinkAction{Block{}};
}

bool is_asset_url(std::string_view url) {
  const auto parsed = parse_url(url);
  return parsed && (parsed->host == shell::kAssetHost || parsed->scheme == shell::kAssetScheme);
}

// ---- handlers ----------------------------------------------------------------------------------

namespace {

// What start-up registers for the pop-ups.
struct PopupSetup {
  PopupScripts scripts;
};
struct PageLoadSetup {
  PageLoaded on_loaded;
};

// Log lines about links name the host, or the scheme of a URL without one, never the whole URL.
std::string host_or_scheme(const Url& url) {
  return url.host && !url.host->empty() ? *url.host : url.scheme;
}

// Requests a page makes without the user's gesture are refused; a burst of them (a script in a
// loop) gets one log line, until a request with a gesture goes through again.
struct GestureRefusals {
  std::atomic<bool> logged = false;
};

void refuse_without_gesture(shell::App& app, const std::string& line) {
  app.states().manage(std::make_shared<GestureRefusals>());  // the first refusal registers it
  const auto refusals = app.states().state<GestureRefusals>();
  if (refusals && !refusals->logged.exchange(true)) log_info(target::kLib, line);
}

void gesture_used(shell::App& app) {
  if (auto refusals = app.states().state<GestureRefusals>()) refusals->logged = false;
}

// The web views whose current page load has sent the user to the browser without a gesture,
// by label. Only views whose window is still open are kept.
struct PageLoadHandOffs {
  std::mutex lock;
  std::map<std::string, std::string> used;  // web view label -> its window's label
};

std::shared_ptr<PageLoadHandOffs> page_load_hand_offs(shell::App& app) {
  app.states().manage(std::make_shared<PageLoadHandOffs>());  // the first use registers it
  return app.states().state<PageLoadHandOffs>();
}

// True once per page load of the view: its hand-off without a gesture.
bool take_page_load_hand_off(shell::App& app, const shell::WebView& view) {
  const auto hand_offs = page_load_hand_offs(app);
  if (!hand_offs) return false;
  std::vector<std::string> windows;
  {
    std::lock_guard guard(hand_offs->lock);
    if (hand_offs->used.contains(view.label())) return false;
    for (const auto& [label, window] : hand_offs->used) windows.push_back(window);
  }
  // Forget closed pop-ups before remembering one more view (outside the lock: the shell is called).
  std::vector<std::string> closed;
  for (const auto& window : windows) {
    if (!app.window(window)) closed.push_back(window);
  }
  std::lock_guard guard(hand_offs->lock);
  std::erase_if(hand_offs->used, [&](const auto& entry) {
    return std::ranges::find(closed, entry.second) != closed.end();
  });
  return hand_offs->used.emplace(view.label(), view.window_label()).second;
}

void hand_to_browser(shell::App& app, const Url& url, std::string_view log_prefix) {
  log_info(target::kLib, std::string(log_prefix) + host_or_scheme(url));
  open_in_browser(app, url.href());
}

void open_deep_link(shell::App& app, const std::string& site_url) {
  const auto parsed = parse_url(site_url);
  log_info(target::kLib, "vesperia:// link inside a page: " + (parsed ? parsed->path() : ""));
  open_in_site(app, site_url);
}

std::shared_ptr<shell::WebView> find_webview(shell::App& app, const shell::WebView& view) {
  const auto window = app.window(view.window_label());
  return window ? window->webview(view.label()) : nullptr;
}

shell::WindowConfig popup_window_config(const std::string& label,
                                        const std::optional<shell::LogicalRect>& requested) {
  shell::WindowConfig config;
  config.label = label;
  config.title = "VESPERIA";
  config.background = frame::kBackground;
  // A page that asks for a zero width or height gets the default size rather than no window.
  if (requested && requested->width > 0 && requested->height > 0) {
    config.position_and_size = requested;
  }
  return config;
}

shell::WebViewConfig popup_webview_config(shell::App& app, const std::string& label,
                                          std::shared_ptr<shell::WebView> opener) {
  shell::WebViewConfig config;
  config.label = label;
  // No URL of its own: the engine loads the requested page into the new view, which it relates
  // to the opener so that window.opener works.
  config.background = frame::kBackground;
  config.browser_args = std::string(frame::BROWSER_ARGS);
  if (const auto setup = app.states().state<PopupSetup>(); setup && setup->scripts) {
    config.main_frame_scripts = setup->scripts(label);
  }
  attach_handlers(app, config);
  frame::give_browser_controls(config);
  config.on_process_ended = recovery::process_ended_handler(app);
  config.related_to = std::move(opener);
  return config;
}

// The pop-up's web view fills its window whatever size the window takes.
void keep_filling(shell::Window& window, const std::shared_ptr<shell::WebView>& view) {
  (void)window.on_event(
      [weak = std::weak_ptr(view)](const shell::WindowEvent& event, shell::WindowEventContext&) {
        const auto* resized = std::get_if<shell::WindowEvent::Resized>(&event.kind);
        if (!resized) return;
        if (auto alive = weak.lock()) {
          (void)alive->set_bounds({0, 0, resized->size.width, resized->size.height});
        }
      });
}

std::shared_ptr<shell::WebView> popup_failed(const std::string& error) {
  log_warn(target::kLib, "pop-up window not created: " + error);
  return nullptr;
}

std::shared_ptr<shell::WebView> create_popup(shell::App& app, shell::WebView& opener,
                                             const shell::NewWindowRequest& request) {
  const std::string label = "popup-" + std::to_string(POPUP_COUNTER.fetch_add(1));
  auto related = find_webview(app, opener);
  if (!related) return popup_failed("the opening web view is gone");

  const auto window_config = popup_window_config(label, request.requested);
  auto window = app.create_window(window_config);
  if (!window) return popup_failed(window.error().message);
  titlebar::apply_chrome(app, **window);

  const auto size = window_config.position_and_size
                        ? shell::LogicalSize{window_config.position_and_size->width,
                                             window_config.position_and_size->height}
                        : window_config.inner_size;
  auto view = (*window)->add_webview(popup_webview_config(app, label, std::move(related)),
                                     {0, 0, size.width, size.height});
  if (!view) {
    (void)(*window)->hide();
    return popup_failed(view.error().message);
  }
  keep_filling(**window, *view);
  frame::apply_user_agent(**view);
  (void)(*window)->show();
  return *view;
}

}  // namespace

void set_popup_scripts(shell::App& app, PopupScripts scripts) {
  app.states().manage(std::make_shared<PopupSetup>(PopupSetup{std::move(scripts)}));
}

void set_page_loaded(shell::App& app, PageLoaded on_loaded) {
  app.states().manage(std::make_shared<PageLoadSetup>(PageLoadSetup{std::move(on_loaded)}));
}

bool on_navigation(shell::App& app, std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed) {
    log_info(target::kLib, "navigation blocked: not a valid URL");
    return false;
  }
  const auto action = classify(*parsed, SITE());
  if (std::holds_alternative<Stay>(action)) return true;
  if (std::holds_alternative<Browser>(action)) {
    hand_to_browser(app, *parsed, "opening in the browser: ");
  } else if (const auto* open = std::get_if<OpenInSite>(&action)) {
    open_deep_link(app, open->url);
  } else {
    log_info(target::kLib, "navigation blocked: " + parsed->scheme);
  }
  return false;
}

std::shared_ptr<shell::WebView> on_new_window(shell::App& app, shell::WebView& opener,
                                              const shell::NewWindowRequest& request) {
  const auto parsed = parse_url(request.url);
  if (!parsed) return nullptr;
  const auto action = classify(*parsed, SITE());
  if (std::holds_alternative<Block>(action)) return nullptr;
  if (!request.user_gesture) {
    refuse_without_gesture(app,
                           "new window refused without a user gesture: " + host_or_scheme(*parsed));
    return nullptr;
  }
  gesture_used(app);
  if (const auto* open = std::get_if<OpenInSite>(&action)) {
    open_in_site(app, open->url);
    return nullptr;
  }
  if (std::holds_alternative<Stay>(action) && is_site_url(*parsed)) {
    return create_popup(app, opener, request);
  }
  // Other pages, including sign-in pages and "about:blank", get no window of the application.
  hand_to_browser(app, *parsed, "new window opened in the browser: ");
  return nullptr;
}

namespace {

// Documents the engine loads and shows itself: judged, in the main frame only, once their
// address is final.
bool loads_a_document(const Url& url) {
  return url.scheme == "http" || url.scheme == "https" || url.scheme == "data" ||
         url.scheme == "blob";
}

// The document the main frame is about to show, or was stopped from requesting. Another site
// goes to the browser on the user's gesture, or once per page load without one, so a page that
// sends the user on once (as sign-in flows do) works, and one that keeps trying (a script in a
// loop, a refresh, a chain of redirects) opens the browser no more than that.
bool main_frame_document(shell::App& app, shell::WebView& view,
                         const shell::NavigationRequest& request) {
  const auto url = parse_url(request.url);
  if (!url || !std::holds_alternative<Browser>(classify(*url, SITE()))) {
    return on_navigation(app, request.url);
  }
  if (!request.user_gesture && !take_page_load_hand_off(app, view)) {
    refuse_without_gesture(
        app, "opening in the browser refused without a user gesture: " + host_or_scheme(*url));
    return false;
  }
  gesture_used(app);
  return on_navigation(app, request.url);
}

}  // namespace

bool main_frame_may_show(std::string_view url) {
  return std::holds_alternative<Stay>(classify_link(url));
}

void on_page_load_committed(shell::App& app, shell::WebView& view) {
  // Nothing to forget until a view has used its hand-off.
  const auto hand_offs = app.states().state<PageLoadHandOffs>();
  if (!hand_offs) return;
  std::lock_guard guard(hand_offs->lock);
  hand_offs->used.erase(view.label());
}

bool navigation_allowed(shell::App& app, shell::WebView& view,
                        const shell::NavigationRequest& request) {
  using Stage = shell::NavigationRequest::Stage;
  if (request.stage == Stage::MainFrameLoad) return main_frame_document(app, view, request);
  // Before a navigation the engine does not say which frame it is for, and frames inside a page
  // (players, widgets, data: and blob: frames) are the page's own business. Documents wait for
  // the main frame's verdict, which the shell asks for before the main frame's request leaves
  // (main_frame_may_show); links that leave the page for another program or the site view need
  // the user's gesture, so no frame can fire them at will.
  const auto url = parse_url(request.url);
  if (url && std::holds_alternative<Stay>(classify(*url, SITE()))) return true;
  if (url && loads_a_document(*url)) return true;
  if (!request.user_gesture && url && !std::holds_alternative<Block>(classify(*url, SITE()))) {
    refuse_without_gesture(app, "navigation blocked without a user gesture: " + url->scheme);
    return false;
  }
  if (request.user_gesture) gesture_used(app);
  return on_navigation(app, request.url);
}

void open_link_from_menu(shell::App& app, std::string_view url) {
  const auto parsed = parse_url(url);
  if (!parsed) {
    log_info(target::kLib, "link not opened: not a valid URL");
    return;
  }
  const auto action = classify(*parsed, SITE());
  const bool web_page = parsed->scheme == "http" || parsed->scheme == "https";
  if (const auto* open = std::get_if<OpenInSite>(&action)) {
    open_deep_link(app, open->url);
  } else if (std::holds_alternative<Browser>(action) ||
             (std::holds_alternative<Stay>(action) && web_page)) {
    // The user asked for the browser: the site's own pages go there too.
    hand_to_browser(app, *parsed, "link opened in the browser: ");
  } else {
    log_info(target::kLib, "link not opened: " + parsed->scheme);
  }
}

void attach_handlers(shell::App& app, shell::WebViewConfig& config) {
  config.context_menu.open_link_label = "Abrir enlace en el navegador";
  config.context_menu.on_open_link = [&app](shell::WebView&, const std::string& url) {
    open_link_from_menu(app, url);
  };
  config.on_navigation = [&app](shell::WebView& view, const shell::NavigationRequest& request) {
    return navigation_allowed(app, view, request);
  };
  config.main_frame_may_show = [](const std::string& url) { return main_frame_may_show(url); };
  config.on_page_load_committed = [&app](shell::WebView& view, const std::string&) {
    on_page_load_committed(app, view);
  };
  config.on_new_window = [&app](shell::WebView& opener, const shell::NewWindowRequest& request) {
    return on_new_window(app, opener, request);
  };
  config.on_permission = permissions::on_permission;
  config.on_page_load_finished = [&app](shell::WebView& view, const std::string&) {
    if (const auto setup = app.states().state<PageLoadSetup>(); setup && setup->on_loaded) {
      setup->on_loaded(app, view);
    }
  };
}

void open_in_browser(shell::App& app, std::string_view url) {
  const auto opened = app.open_external(std::string(url));
  if (opened) return;
  const auto parsed = parse_url(url);
  log_warn(target::kLib, "could not open " + (parsed ? parsed->scheme : std::string("a URL")) +
                             " in the browser: " + opened.error().message);
}

void open_in_site(shell::App& app, const std::string& url) {
  frame::reveal_main(app);
  const auto main = app.window(frame::kMainLabel);
  const auto site = main ? main->webview(frame::kSiteLabel) : nullptr;
  if (!site) return;
  if (const auto navigated = site->navigate(url); !navigated) {
    log_warn(target::kLib, "could not open " + url + ": " + navigated.error().message);
  }
}

}  // namespace vesperia::links
