#include "window/focus.h"

#include "window/caption.h"
#include "window/frame.h"

namespace vesperia::focus {
namespace {

enum class Edge { First, Last };

std::shared_ptr<shell::WebView> view(shell::App& app, const char* label) {
  auto main = app.window(frame::kMainLabel);
  return main ? main->webview(label) : nullptr;
}

// The page marks the button before the view takes the focus, so it knows the focus came from
// the keyboard and keeps it instead of handing it back to the site as it does after a click.
bool focus_titlebar_page(shell::App& app, Edge edge) {
  auto titlebar = view(app, frame::kTitlebarLabel);
  if (!titlebar) return false;
  const std::string which = edge == Edge::First ? "first" : "last";
  if (!titlebar->evaluate_script(
          "window.vesperiaTitlebar && window.vesperiaTitlebar.focusButton(\"" + which + "\");")) {
    return false;
  }
  return titlebar->set_focus().ok();
}

bool focus_caption(shell::App& app, Edge edge) {
  auto main = app.window(frame::kMainLabel);
  return main && caption::focus_button(*main, edge == Edge::First ? caption::Button::Minimize
                                                                  : caption::Button::Close);
}

void focus_site(shell::App& app) {
  if (auto site = view(app, frame::kSiteLabel)) (void)site->set_focus();
}

bool in_titlebar(shell::App& app) {
  auto main = app.window(frame::kMainLabel);
  if (!main) return false;
  auto titlebar = main->webview(frame::kTitlebarLabel);
  return caption::has_focus(*main) || (titlebar && titlebar->has_focus().value_or(false));
}

}  // namespace

void cycle(shell::App& app) {
  // The title bar is hidden while a page element is full screen: the keyboard stays on the page,
  // where Escape ends full screen.
  if (frame::FULLSCREEN) return;
  if (in_titlebar(app)) {
    focus_site(app);
    return;
  }
  // Before the title bar page exists, its row starts at the caption buttons.
  if (!focus_titlebar_page(app, Edge::First)) (void)focus_caption(app, Edge::First);
}

bool on_titlebar_key(shell::App& app, const std::string& action) {
  if (action == "keyboard-next") {
    if (!focus_caption(app, Edge::First)) (void)focus_titlebar_page(app, Edge::First);
  } else if (action == "keyboard-previous") {
    if (!focus_caption(app, Edge::Last)) (void)focus_titlebar_page(app, Edge::Last);
  } else if (action == "keyboard-leave") {
    focus_site(app);
  } else {
    return false;
  }
  return true;
}

void on_caption_exit(shell::App& app, shell::FocusExit exit) {
  switch (exit) {
    case shell::FocusExit::Forward:
      if (!focus_titlebar_page(app, Edge::First)) (void)focus_caption(app, Edge::First);
      return;
    case shell::FocusExit::Backward:
      if (!focus_titlebar_page(app, Edge::Last)) (void)focus_caption(app, Edge::Last);
      return;
    case shell::FocusExit::Cancel:
      focus_site(app);
      return;
  }
}

void install(shell::App& app, shell::Window& main) {
  (void)main.on_focus_cycle([&app](bool) { cycle(app); });
}

}  // namespace vesperia::focus
