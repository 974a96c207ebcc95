/*
 * Recovers from the end of a web view's engine process. on_process_ended turns the window and view
 * labels into a Plan under the RecoveryState lock, logs it, then carries it out with the lock
 * released. The address to return to comes from note_site_address, so it has to be reported while
 * the page is still alive. start has to register the state first: without it the handlers do
 * nothing.
 */
#include "pages/recovery.h"

#include <memory>
#include <utility>

#include "common/logging.h"
#include "pages/bridge.h"
#include "pages/links.h"
#include "window/frame.h"

namespace vesperia::recovery {

// `now` must not go backwards between calls. Ends at 0, 20 and 59 s count 3, whereas with 0, 30
// and 60 s the first is exactly 60 s old and goes, leaving 2. The loop can't empty the deque,
// since the end just pushed has age zero.
std::size_t EndLog::record(const std::string& view, Clock::time_point now) {
  auto& ends = ends_[view];
  ends.push_back(now);
  // Only the latest few matter; older ones, or ones outside the window, go.
  while (ends.size() > kEndsBeforeGivingUp || now - ends.front() >= kEndWindow) ends.pop_front();
  return ends.size();
}

Action decide(std::string_view window, std::string_view view, std::size_t recent_ends) {
  const bool giving_up = recent_ends >= kEndsBeforeGivingUp;
  if (window == frame::kMainLabel && view == frame::kSiteLabel) {
    return giving_up ? Action::StartScreenOffline : Action::StartScreen;
  }
  if (window == frame::kMainLabel && view == frame::kTitlebarLabel) {
    return giving_up ? Action::HoldTitlebar : Action::ReloadTitlebar;
  }
  if (window.starts_with("popup-") && view == window) return Action::ClosePopup;
  return Action::Nothing;
}

std::string return_path(std::string_view last_url, const std::string& current_start) {
  const auto url = links::parse_url(last_url);
  if (!url) return "/";
  // Checked before the origin, so that an end while the start screen is showing keeps the path it
  // was leading to instead of falling back to "/".
  if (links::is_asset_url(last_url)) return current_start;
  if (!links::same_origin(*url, links::SITE())) return "/";
  // Path /a, query b=1 and fragment c build "/a?b=1#c"; same_path has the last word, and its
  // refusal gives "/".
  std::string path = url->path();
  if (url->query) path += "?" + *url->query;
  if (url->fragment) path += "#" + *url->fragment;
  return links::same_path(path).value_or("/");
}

std::string_view reason_text(shell::ProcessEndReason reason) {
  switch (reason) {
    case shell::ProcessEndReason::Crashed:
      return "crashed";
    case shell::ProcessEndReason::MemoryLimit:
      return "over its memory limit";
    case shell::ProcessEndReason::EndedByTheApp:
      return "ended by the app";
    case shell::ProcessEndReason::Unknown:
      break;
  }
  return "unknown reason";
}

void start(shell::App& app, const std::string& site_start, SiteScripts site_scripts) {
  auto state = std::make_shared<RecoveryState>();
  // Set before the state is shared and not changed here afterwards, which is why reopen_site reads
  // it without the lock.
  state->site_scripts = std::move(site_scripts);
  state->site_start = site_start;
  app.states().manage(std::move(state));
}

namespace {

std::string_view outcome(Action action) {
  switch (action) {
    case Action::StartScreen:
    case Action::ReloadTitlebar:
      return "bringing it back";
    case Action::StartScreenOffline:
      return "it keeps ending: the start screen waits for the user";
    case Action::HoldTitlebar:
      return "it keeps ending: back with the site's next page";
    case Action::ClosePopup:
      return "closing its window";
    case Action::Nothing:
      break;
  }
  return "left as it is";
}

void reopen_site(shell::App& app, shell::WebView& view, const std::string& path,
                 StartScreen start_screen) {
  // The element that had the screen went with its page: the window gets its title bar back.
  if (frame::FULLSCREEN) frame::on_fullscreen(app, false);
  // The scripts carry the path and the start screen's mode, so they have to be in place before
  // navigate loads the page.
  if (const auto state = app.states().state<RecoveryState>(); state && state->site_scripts) {
    (void)view.set_main_frame_scripts(state->site_scripts(path, start_screen));
  }
  (void)view.navigate(app.asset_url("index.html"));
}

void reload_titlebar(shell::App& app, shell::WebView& view) {
  // Its page asks for the current state as it starts.
  (void)view.navigate(app.asset_url("titlebar.html"));
}

// A copy of the decision, so that carry_out needs none of the fields guarded by the lock.
struct Plan {
  Action action = Action::Nothing;
  std::string site_start;  // where the site view's start screen leads
};

// Counts the end and decides, under the state's lock.
Plan plan_for(RecoveryState& state, const std::string& window, const std::string& label,
              const std::string& last_url) {
  std::lock_guard lock(state.lock);
  // Only the main window's views are counted: a pop-up is closed whatever its count, and its
  // label is never used again.
  const std::size_t recent_ends =
      window == frame::kMainLabel ? state.ends.record(label, Clock::now()) : 1;
  Plan plan{decide(window, label, recent_ends), {}};
  if (plan.action == Action::StartScreen || plan.action == Action::StartScreenOffline) {
    state.site_start = return_path(last_url, state.site_start);
    plan.site_start = state.site_start;
  }
  // carry_out does nothing for this action; the flag is what later makes on_site_page_loaded
  // reload the title bar.
  if (plan.action == Action::HoldTitlebar) state.titlebar_held = true;
  return plan;
}

void carry_out(shell::App& app, shell::WebView& view, const Plan& plan) {
  switch (plan.action) {
    case Action::StartScreen:
      reopen_site(app, view, plan.site_start, StartScreen::Probe);
      break;
    case Action::StartScreenOffline:
      reopen_site(app, view, plan.site_start, StartScreen::OfflineAtOnce);
      break;
    case Action::ReloadTitlebar:
      reload_titlebar(app, view);
      break;
    case Action::ClosePopup:
      // The window is looked up by label and may be gone already, hence the check.
      if (auto popup = app.window(view.window_label())) (void)popup->request_close();
      break;
    case Action::HoldTitlebar:
    case Action::Nothing:
      break;
  }
}

}  // namespace

void on_process_ended(shell::App& app, shell::WebView& view, shell::ProcessEndReason reason) {
  const auto state = app.states().state<RecoveryState>();
  if (!state) return;
  const auto label = view.label();
  std::string last_url;
  {
    // This scope has to end before plan_for, which takes the same non-recursive mutex; a lock
    // still held would deadlock.
    std::lock_guard lock(state->lock);
    last_url = state->site_address;
  }
  const auto plan = plan_for(*state, view.window_label(), label, last_url);
  log_warn(target::kRecovery, "engine process of the `" + label + "` view ended (" +
                                  std::string(reason_text(reason)) + "); " +
                                  std::string(outcome(plan.action)));
  carry_out(app, view, plan);
}

std::function<void(shell::WebView&, shell::ProcessEndReason)> process_ended_handler(
    shell::App& app) {
  // Holds app by reference, so app must outlive every copy of the handler.
  return [&app](shell::WebView& view, shell::ProcessEndReason reason) {
    on_process_ended(app, view, reason);
  };
}

void note_site_address(shell::App& app, const std::string& url) {
  const auto state = app.states().state<RecoveryState>();
  // An empty address is dropped, so the last real one stays.
  if (!state || url.empty()) return;
  std::lock_guard lock(state->lock);
  state->site_address = url;
}

void follow_site_history(shell::App& app, shell::WebView& site) {
  const auto followed = site.on_history_changed([&app](shell::WebView& sender) {
    if (const auto url = sender.url()) note_site_address(app, *url);
  });
  if (!followed) {
    log_warn(target::kRecovery, "site history not followed: " + followed.error().message);
  }
}

void on_site_page_loaded(shell::App& app) {
  const auto state = app.states().state<RecoveryState>();
  if (!state) return;
  {
    std::lock_guard lock(state->lock);
    // Clearing the flag as it is read gives one reload per hold, however many pages load. The
    // recorded ends stay, so a further end with two others still inside the window holds the title
    // bar back again.
    if (!std::exchange(state->titlebar_held, false)) return;
  }
  const auto main = app.window(frame::kMainLabel);
  if (auto titlebar = main ? main->webview(frame::kTitlebarLabel) : nullptr) {
    reload_titlebar(app, *titlebar);
  }
}

}  // namespace vesperia::recovery
