// Which navigations and windows a web view's pages get: the application's handlers asked in the
// order any engine reports a page's requests, with the user's gestures counted once each and
// the main frame's refused documents held back before their request leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/api/shell.h"
#include "shell/core/held_documents.h"
#include "shell/core/user_gestures.h"

namespace shell {

class NavigationPolicy {
 public:
  // `config` outlives the policy (both belong to one web view); `max_held` bounds the holds.
  NavigationPolicy(const WebViewConfig& config, std::size_t max_held)
      : config_(config), held_(max_held) {}

  UserGestures& gestures() { return gestures_; }

  // A document the engine must stop in the main frame, should the navigation be the main
  // frame's; the engine names the hold by `id` once it stopped it (held_stopped).
  struct Hold {
    std::uint64_t id = 0;
    std::string url;
  };
  struct Decision {
    bool go_on = true;
    std::optional<Hold> hold;
  };
  // Any frame's navigation, before it starts; the engine does not say which frame.
  // `engine_gesture`: the engine reports it as the user's.
  Decision before_navigation(WebView& view, std::string_view url, bool engine_gesture);
  // The engine stopped the main frame's request of a hold: the address is judged as the main
  // frame's document, with the gesture its navigation had unless a window or a hand-off took it
  // meanwhile. An unknown or forgotten id is ignored.
  void held_stopped(WebView& view, std::uint64_t id);
  // Whether the main frame may show a document that arrived, redirects followed, or that never
  // arrived (a server out of reach: judged all the same, so a link to another site still
  // reaches the browser when this machine cannot load it).
  bool main_frame_may_show(WebView& view, std::string_view url);
  // The main frame shows another page: the holds of the one before are not its main frame's.
  void page_committed() { held_.clear(); }

  // For an engine that says which frame navigates and asks again before each redirect leaves:
  // whether the request may go. A main-frame document that main_frame_may_show refuses is judged
  // as MainFrameLoad at once, with the navigation's gesture, and is never requested; frames
  // inside the page load it. Without main_frame_may_show, every main-frame document is judged as
  // MainFrameLoad here, before its request leaves, rather than once its response arrives.
  bool frame_navigation(WebView& view, std::string_view url, bool engine_gesture, bool main_frame);

  // A page asks for a window: every request takes the gesture it came with, so a press or a
  // key opens one window at most. Null when the application denies it.
  std::shared_ptr<WebView> new_window(WebView& view, std::string_view url, bool engine_gesture);

 private:
  const WebViewConfig& config_;
  UserGestures gestures_;
  HeldDocuments held_;
};

}  // namespace shell
