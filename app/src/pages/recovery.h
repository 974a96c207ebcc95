// Bringing web views back when their engine process ends (a crash, the out-of-memory killer): the
// site view through the start screen to the page it showed, the title bar with its page and the
// current state, a pop-up closed; and a guard against a process that keeps dying.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pages/bridge.h"
#include "shell/api/shell.h"

namespace vesperia::recovery {

using Clock = std::chrono::steady_clock;

// A view whose process ends this many times within kEndWindow is not brought back on its own.
inline constexpr std::size_t kEndsBeforeGivingUp = 3;
inline constexpr std::chrono::seconds kEndWindow{60};

// The ends of each view's engine process within the last kEndWindow.
class EndLog {
 public:
  // Records an end of the view's process at `now`; returns how many ends fall within the window
  // that closes at `now`, this one included.
  std::size_t record(const std::string& view, Clock::time_point now);

 private:
  std::map<std::string, std::deque<Clock::time_point>> ends_;  // at most kEndsBeforeGivingUp each
};

enum class Action {
  StartScreen,         // the site view: the start screen, towards the page it showed
  StartScreenOffline,  // the site view, dying again and again: the offline panel, for the user
  ReloadTitlebar,      // the title bar: its page again, which asks for the current state
  HoldTitlebar,        // the title bar, dying again and again: back with the site's next page
  ClosePopup,          // a pop-up window: closed, as a browser closes a tab that crashed
  Nothing,             // a view of no known role
};

// What to do for a view of the window `window` labelled `view`, whose process has now ended
// `recent_ends` times within kEndWindow.
Action decide(std::string_view window, std::string_view view, std::size_t recent_ends);

// The site path the site view returns to: the path, query and fragment of `last_url` when that is
// a page of the site's own origin that passes the site-path rule; the start screen's own page
// leads where it led (`current_start`); anything else leads to "/".
std::string return_path(std::string_view last_url, const std::string& current_start);

// The words for a reason in the log line.
std::string_view reason_text(shell::ProcessEndReason reason);

// Application state: the ends seen, where the site view's start screen leads, and whether the
// title bar waits for the site's next page.
// The site view's scripts before each main-frame document, for a start screen leading to `start`.
using SiteScripts =
    std::function<std::vector<std::string>(std::string_view start, StartScreen start_screen)>;

struct RecoveryState {
  SiteScripts site_scripts;  // set once, at start
  std::mutex lock;
  EndLog ends;
  std::string site_start = "/";
  // The address the site view last committed or moved to in its history: the engine forgets the
  // page's address with the process that showed it.
  std::string site_address;
  bool titlebar_held = false;
};

// Registers the state with the start path the site view begins with and the scripts it is
// reopened with.
void start(shell::App& app, const std::string& site_start, SiteScripts site_scripts);

// What a web view does when its engine process ends: logs it and brings the view back as its
// role wants.
void on_process_ended(shell::App& app, shell::WebView& view, shell::ProcessEndReason reason);
// on_process_ended, for WebViewConfig::on_process_ended.
std::function<void(shell::WebView&, shell::ProcessEndReason)> process_ended_handler(
    shell::App& app);

// The site view committed a page at `url`, or its history moved it there (pushState): where it
// comes back to should its process end.
void note_site_address(shell::App& app, const std::string& url);
// Follows the site view's history changes with note_site_address.
void follow_site_history(shell::App& app, shell::WebView& site);

// A page of the site view finished loading: a title bar held back is brought back now.
void on_site_page_loaded(shell::App& app);

}  // namespace vesperia::recovery
