// The app's state and its main window in the in-memory shell, with the given web views, for the
// notification tests.
#pragma once

#include <initializer_list>
#include <memory>

#include "config/settings.h"
#include "fake_shell.h"
#include "startup/lib.h"
#include "window/frame.h"

struct FakeDesktop {
  fake::FakeApp app;
  std::shared_ptr<fake::FakeWindow> main;
  std::shared_ptr<fake::FakeWebView> site;
  fake::LogCapture log;

  explicit FakeDesktop(std::initializer_list<const char*> views = {"site"}) {
    app.states().manage(std::make_shared<vesperia::settings::SettingsState>());
    app.states().manage(std::make_shared<vesperia::frame::FrameState>());
    vesperia::frame::connect(app, vesperia::window_hooks());
    main = std::static_pointer_cast<fake::FakeWindow>(
        *app.create_window(vesperia::frame::main_window_config()));
    for (const char* label : views) (void)main->add_webview(fake::view_config(label), {});
    site = main->view("site");
  }
  void notifications(bool on) {
    app.states().state<vesperia::settings::SettingsState>()->settings.desktop_notifications = on;
  }
};
