/*
 * Asks the application's handlers about navigations and windows, and turns a refusal by
 * main_frame_may_show into a hold. An engine that cannot name the frame calls before_navigation,
 * then held_stopped with the hold's id once it stopped the request; one that can calls
 * frame_navigation, which runs both steps at once. The holds and the gestures are shared by these
 * paths.
 */
#include "shell/core/navigation_policy.h"

#include <optional>

#include "shell/core/page_address.h"

namespace shell {

NavigationPolicy::Decision NavigationPolicy::before_navigation(WebView& view, std::string_view url,
                                                               bool engine_gesture) {
  if (!config_.on_navigation) return {};
  const bool gesture = gestures_.fresh(engine_gesture);
  const std::string address(url);
  if (!config_.on_navigation(
          view, NavigationRequest{address, NavigationRequest::Stage::BeforeNavigation, gesture})) {
    // A refused navigation may have been handed to another program: that took the gesture.
    if (gesture) gestures_.use();
    return {.go_on = false, .hold = std::nullopt};
  }
  // Only http and https addresses can be held: a data: address goes on without main_frame_may_show
  // being asked.
  if (!config_.main_frame_may_show || !is_requested_over_network(url) ||
      config_.main_frame_may_show(address)) {
    return {};
  }
  // The input is kept with the hold because the stop is reported later, when the user may have
  // pressed again.
  const auto id = held_.hold(address, gesture ? gestures_.last_input() : 0);
  return {.go_on = true, .hold = Hold{id, address}};
}

void NavigationPolicy::held_stopped(WebView& view, std::uint64_t id) {
  const auto held = held_.take(id);
  if (!held || !config_.on_navigation) return;
  const bool gesture = gestures_.fresh_since(held->gesture_input);
  if (!config_.on_navigation(
          view, NavigationRequest{held->url, NavigationRequest::Stage::MainFrameLoad, gesture}) &&
      gesture) {
    gestures_.use_up_to(held->gesture_input);
  }
}

bool NavigationPolicy::main_frame_may_show(WebView& view, std::string_view url) {
  if (!config_.on_navigation) return true;
  return config_.on_navigation(
      view, NavigationRequest{std::string(url), NavigationRequest::Stage::MainFrameLoad, false});
}

bool NavigationPolicy::frame_navigation(WebView& view, std::string_view url, bool engine_gesture,
                                        bool main_frame) {
  const auto decided = before_navigation(view, url, engine_gesture);
  if (!decided.go_on) return false;
  if (decided.hold) {
    if (!main_frame) {
      // Taken only to drop it, so it does not fill one of the max_held places.
      held_.take(decided.hold->id);  // a frame inside the page loads it
      return true;
    }
    // The handler's answer only decides whether the gesture is used up; the request is refused
    // either way.
    held_stopped(view, decided.hold->id);
    return false;
  }
  if (!main_frame || config_.main_frame_may_show) return true;
  return main_frame_may_show(view, url);
}

std::shared_ptr<WebView> NavigationPolicy::new_window(WebView& view, std::string_view url,
                                                      bool engine_gesture) {
  const bool gesture = gestures_.fresh(engine_gesture);
  // Used up even when the window is then denied or no handler is set, so it must be read first.
  gestures_.use();
  if (!config_.on_new_window) return nullptr;
  return config_.on_new_window(view, NewWindowRequest{std::string(url), std::nullopt, gesture});
}

}  // namespace shell
