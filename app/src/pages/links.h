// Where links go: which URLs stay in the application, which go to the default browser, which
// become pages of the site and which are refused; and the pop-up windows that site pages open.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/site.h"
#include "shell/api/shell.h"

namespace vesperia::links {

// ---- deciding where a link goes ----------------------------------------------------------------

struct Stay {  // the web view may load the URL itself
  bool operator==(const Stay&) const = default;
};
struct Browser {  // the desktop's default handler opens it (browser, mail, phone)
  bool operator==(const Browser&) const = default;
};
struct OpenInSite {  // load this site URL in the site web view instead
  std::string url;
  bool operator==(const OpenInSite&) const = default;
};
struct Block {  // refuse silently
  bool operator==(const Block&) const = default;
};
using LinkAction = std::variant<Stay, Browser, OpenInSite, Block>;

LinkAction classify_link(std::string_view url, const Url& site = SITE());

// The title bar web view's navigation rule: only the asset origin.
bool is_asset_url(std::string_view url);

// ---- handlers ----------------------------------------------------------------------------------

// Numbers pop-up windows from 1; a number is never reused while the process runs.
extern std::atomic<std::uint32_t> POPUP_COUNTER;

// The initialization scripts of a pop-up's web view, given its label.
using PopupScripts = std::function<std::vector<std::string>(const std::string& label)>;
// Registers the pop-up scripts once, at start-up; later calls change nothing.
void set_popup_scripts(shell::App& app, PopupScripts scripts);

// What each finished page load of the site view or of a pop-up also does (the push-to-talk
// key's page script); registered once, at start-up, like the pop-up scripts.
using PageLoaded = std::function<void(shell::App& app, shell::WebView& view)>;
void set_page_loaded(shell::App& app, PageLoaded on_loaded);

// True to let a navigation of the site web view or of a pop-up proceed.
bool on_navigation(shell::App& app, std::string_view url);
// The pop-up web view that the opening page receives, or null to deny the new window.
std::shared_ptr<shell::WebView> on_new_window(shell::App& app, shell::WebView& opener,
                                              const shell::NewWindowRequest& request);

// The navigation rule for a request as the shell reports it, for the site view and pop-ups. The
// main frame's document from another site goes to the browser on the user's gesture, or once per
// page load of `view` without one.
bool navigation_allowed(shell::App& app, shell::WebView& view,
                        const shell::NavigationRequest& request);
// Whether the main frame of the site view or a pop-up may show a document from this URL.
bool main_frame_may_show(std::string_view url);
// A page load of the view committed: it may send the user to the browser once again.
void on_page_load_committed(shell::App& app, shell::WebView& view);

// The context menu's entry for a link: the user asked for the browser, so the site's own pages
// go there too; a vesperia:// link opens in the site view, and what the link rules refuse
// (local files, other programs' schemes, scripts) stays refused.
void open_link_from_menu(shell::App& app, std::string_view url);

// Sets the navigation, new-window, permission and context-menu link handlers (the permissions
// from page_permissions.h) on a web view configuration: the site's and every pop-up's.
void attach_handlers(shell::App& app, shell::WebViewConfig& config);

void open_in_browser(shell::App& app, std::string_view url);
// Brings the main window back and loads the site URL in the site web view.
void open_in_site(shell::App& app, const std::string& url);

}  // namespace vesperia::links
