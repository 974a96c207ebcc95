/*
 * Keeps the push-to-talk key registration in step with the settings and passes its state to the
 * pages as script calls. apply replaces the registration and reports the outcome through its
 * callback, with fail handling a refusal. handle_shortcut forwards the key's presses and releases,
 * and page_script gives a newly loaded page the state it missed.
 */
#include "services/ptt.h"

#include "common/logging.h"
#include "config/settings.h"
#include "notifications/notify.h"
#include "pages/links.h"
#include "window/frame.h"

namespace vesperia::ptt {
namespace {

std::string value(bool on) {
  return on ? "true" : "false";
}

void evaluate_everywhere(shell::App& app, const std::string& script) {
  for (const auto& view : every_webview(app)) (void)view->evaluate_script(script);
}

bool fail(shell::App& app, const std::string& chord, const std::string& why) {
  log_warn(target::kPtt, "push-to-talk shortcut " + chord + " not registered: " + why);
  notify::notify_app(
      app, "Pulsar para hablar no está disponible",
      "No se ha podido usar la tecla " + chord + ". Puede que otra app ya la tenga reservada.");
  // Switching the setting off keeps it in agreement with the pages, which are told the same next,
  // and later calls of apply do not try this chord again.
  settings::modify(app, [](settings::Settings& s) { s.push_to_talk = false; });
  evaluate_everywhere(app, switch_call(false));
  return false;
}

}  // namespace

std::string switch_call(bool on) {
  // The && test makes the call do nothing on a page without the desktop object.
  return "window.__VESPERIA_DESKTOP__ && window.__VESPERIA_DESKTOP__.pushToTalk(" + value(on) +
         ");";
}

std::string key_call(bool held) {
  return "window.__VESPERIA_DESKTOP__ && window.__VESPERIA_DESKTOP__.pushToTalkKey(" + value(held) +
         ");";
}

std::vector<std::shared_ptr<shell::WebView>> every_webview(shell::App& app) {
  std::vector<std::shared_ptr<shell::WebView>> views;
  if (auto main = app.window(frame::kMainLabel)) {
    for (const char* label : {frame::kTitlebarLabel, frame::kSiteLabel}) {
      if (auto view = main->webview(label)) views.push_back(std::move(view));
    }
  }
  // Pop-ups are numbered from 1 and numbers are never reused; closed ones are simply gone.
  const auto next = links::POPUP_COUNTER.load();
  // With the counter at 4, the labels tried are popup-1 to popup-3.
  for (std::uint32_t number = 1; number < next; ++number) {
    const auto label = "popup-" + std::to_string(number);
    auto window = app.window(label);
    if (auto view = window ? window->webview(label) : nullptr) views.push_back(std::move(view));
  }
  return views;
}

void apply(shell::App& app, std::function<void(bool on)> done) {
  // Holds its own copy of `done`, so the registration callback can still use it after apply has
  // returned; an empty `done` is allowed.
  const auto report = [done](bool on) {
    if (done) done(on);
  };
  const auto current = settings::get(app);
  auto& shortcuts = app.global_shortcuts();
  // Also gives up a registration still waiting for the desktop: only the latest apply answers.
  (void)shortcuts.unregister_all();
  if (!current.push_to_talk) {
    evaluate_everywhere(app, switch_call(false));
    report(false);
    return;
  }
  const auto& text = current.push_to_talk_shortcut;
  const auto chord = shell::parse_chord(text);
  if (!chord) {
    report(fail(app, text, chord.error().message));
    return;
  }
  // `text` is captured by value because `current` ends with this function; `app` is held by
  // reference and must outlive the registration.
  shortcuts.register_chord(*chord, [&app, text, report](const shell::Status& registered) {
    if (!registered) {
      report(fail(app, text, registered.error().message));
      return;
    }
    evaluate_everywhere(app, switch_call(true));
    report(true);
  });
}

std::string page_script(shell::App& app) {
  const auto current = settings::get(app);
  bool on = false;
  if (current.push_to_talk) {
    const auto chord = shell::parse_chord(current.push_to_talk_shortcut);
    // The setting alone is not enough: while a registration is pending the page gets false, and
    // the callback in apply sends true once it succeeds.
    on = chord && app.global_shortcuts().is_registered(*chord);
  }
  return switch_call(on);
}

void on_page_loaded(shell::App& app, shell::WebView& webview) {
  (void)webview.evaluate_script(page_script(app));
}

void handle_shortcut(shell::App& app, const shell::ShortcutEvent& event) {
  evaluate_everywhere(app, key_call(event.state == shell::ShortcutEvent::State::Pressed));
}

}  // namespace vesperia::ptt
