// The fixture of the app's end-to-end tests: a private desktop (display, window manager, bus,
// dev site on the port the build's site URL names, temporary home) and the app launched in it.
// The desktop is X11 (Xvfb + openbox) unless the fixture or E2E_DISPLAY_SERVER asks for Wayland
// (headless Weston), where display() is not available: a Wayland client sees no other windows.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/app.h"
#include "support/e2e.h"
#include "support/engine.h"
#include "support/pulse.h"

// What a frame inside a site page got when it called the application from a document no grant
// names: refused. Qt WebEngine gives each frame the refusing stand-in as it makes the frame, and
// on a busy machine the frame's document may begin before it (the frame then has no channel at
// all, which gives it no more); WebKitGTK judges every frame's call in the application.
inline bool frame_got_nothing(const nlohmann::json& result, const std::string& refusal) {
  if (result == refusal) return true;
  return e2e::engine() == e2e::Engine::qt_webengine && result == "no channel";
}

class AppFixture : public testing::Test {
 protected:
  void SetUp() override {
    auto started = e2e::Session::start(session_options());
    ASSERT_TRUE(started) << started.error();
    session_.emplace(std::move(*started));
    if (!session_->is_wayland()) {
      auto opened = e2e::Display::open(*session_);
      ASSERT_TRUE(opened) << opened.error();
      display_.emplace(std::move(*opened));
    }
    paths_ = e2e::app_paths(*session_, VESPERIA_IDENTIFIER);
  }

  // The desktop each test gets; a fixture may ask for another screen size.
  virtual e2e::SessionOptions session_options() const {
    return {.display_server = e2e::display_server_from_environment(),
            .devsite_port = VESPERIA_DEVSITE_PORT};
  }

  e2e::Session& session() { return *session_; }
  e2e::Display& display() {
    if (!display_) throw std::runtime_error("this test needs an X display");
    return *display_;
  }
  const e2e::AppPaths& paths() const { return paths_; }
  std::string log() const { return e2e::read_file(paths_.log_file); }

  // Starts the app with `args` (and extra environment); a failure to start fails the test.
  e2e::Process launch(std::vector<std::string> args = {}, const e2e::Environment& env = {}) {
    args.insert(args.begin(), VESPERIA_BINARY);
    auto started = e2e::Process::start(session(), args, env);
    // Nothing sensible can follow: end the test, unwinding so the session still stops.
    if (!started) throw std::runtime_error("the app did not start: " + started.error());
    return std::move(*started);
  }

  // A StatusNotifierWatcher on the session's bus, as on a desktop with a tray: it appends
  // "ready", then each registered item's bus name, to `registrations`. Returns once it serves.
  e2e::Process start_tray_watcher(const std::filesystem::path& registrations) {
    auto watcher = launch_helper({SNI_HELPER, "watch", registrations.string()});
    const bool ready =
        e2e::wait_until([&] { return e2e::read_file(registrations).starts_with("ready\n"); },
                        std::chrono::seconds(20));
    if (!ready) throw std::runtime_error("the tray watcher did not start");
    return watcher;
  }

  // The bus name of the nth tray item registered with the watcher (one per launch), from 1.
  std::string tray_item(const std::filesystem::path& registrations, std::size_t nth = 1) {
    std::vector<std::string> lines;
    e2e::wait_until(
        [&] {
          std::istringstream in(e2e::read_file(registrations));
          lines.clear();
          for (std::string line; std::getline(in, line);) lines.push_back(line);
          return lines.size() > nth;  // "ready" first
        },
        e2e::kStartTimeout);
    return lines.size() > nth ? lines[nth] : "";
  }

  // Runs the tray helper (see sni_helper.cpp) and returns its exit code, its output in `out`.
  int sni(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), SNI_HELPER);
    auto helper = launch_helper(args);
    const auto code = helper.wait_exit(std::chrono::seconds(20));
    if (out) *out = helper.stdout_text();
    return code.value_or(-1);
  }

  e2e::Process launch_helper(const std::vector<std::string>& argv) {
    auto started = e2e::Process::start(session(), argv);
    if (!started) throw std::runtime_error("a helper did not start: " + started.error());
    return std::move(*started);
  }

  // Changes how the dev site answers a path (see its /__dev/answer).
  void answer(const nlohmann::json& change) {
    ASSERT_TRUE(e2e::site_answer(session(), change.dump())) << change.dump();
  }

  // Waits until the dev site has been asked for `path` (with exactly `search`, when given).
  bool site_was_asked(const std::string& path, std::optional<std::string> search = std::nullopt) {
    return e2e::wait_until(
        [&] {
          for (const auto& request : e2e::site_requests(session())) {
            if (request.path == path && (!search || request.search == *search)) return true;
          }
          return false;
        },
        e2e::kStartTimeout);
  }

  // Whether the dev site receives a request ("METHOD /path") whose body contains `body_part`.
  bool site_received(const std::string& method_path, const std::string& body_part) {
    return e2e::wait_until(
        [&] {
          return std::ranges::any_of(e2e::site_requests(session()), [&](const auto& request) {
            return request.method + " " + request.path == method_path &&
                   request.body.find(body_part) != std::string::npos;
          });
        },
        std::chrono::seconds(30));
  }

  // Waits until a site page follows new notification rows over the realtime channel.
  bool site_follows_rows() {
    return e2e::wait_until([&] { return pages_following_rows() >= 1; }, e2e::kStartTimeout);
  }
  int pages_following_rows() {
    const auto state = nlohmann::json::parse(
        e2e::http_get(session().site_url() + "/__dev/realtime").body, nullptr, false);
    return state.is_object() ? state.value("following", 0) : 0;
  }

  // Inserts a notification row at the dev site; returns the row as inserted.
  nlohmann::json push(nlohmann::json row, const std::string& shape = "object") {
    const auto answer = e2e::http_post_json(session().site_url() + "/__dev/realtime/push",
                                            nlohmann::json{{"row", row}, {"shape", shape}}.dump());
    const auto body = nlohmann::json::parse(answer.body, nullptr, false);
    EXPECT_EQ(body.value("delivered", 0), 1) << answer.body;
    return body.is_object() ? body["row"] : nlohmann::json();
  }

  // The pages the site was asked for, in order: every request but the start screen's probe.
  std::vector<e2e::SiteRequest> site_pages() {
    std::vector<e2e::SiteRequest> pages;
    for (const auto& request : e2e::site_requests(session())) {
      if (request.path != "/favicon.ico") pages.push_back(request);
    }
    return pages;
  }

  // The events the site's pages posted, once there are at least `count` (fewer after the timeout).
  std::vector<std::string> wait_site_events(std::size_t count) {
    std::vector<std::string> events;
    e2e::wait_until(
        [&] {
          events = e2e::site_events(session());
          return events.size() >= count;
        },
        e2e::kStartTimeout);
    return events;
  }

  // The pixel at (x, y) of `window` once it equals `expected`; the last one seen otherwise.
  std::uint32_t wait_pixel(e2e::WindowId window, int x, int y, std::uint32_t expected) {
    std::uint32_t seen = 0;
    e2e::wait_until(
        [&] {
          auto shot = display().screenshot(window);
          if (!shot || x >= shot->width || y >= shot->height) return false;
          seen = shot->at(x, y);
          return seen == expected;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(100));
    return seen;
  }

  // Makes the desktop's handler for web, mail and phone links one that writes each link it is
  // given as a line of opened_links_file().
  void install_link_recorder() {
    const auto script = session().home() / "record-link";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_links_file().string()
                          << "'\n";
    ::chmod(script.c_str(), 0755);
    const auto applications = session().data_home() / "applications";
    std::filesystem::create_directories(applications);
    std::ofstream(applications / "recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/"
           "mailto;x-scheme-handler/tel;\n";
    auto registered = e2e::Process::start(
        session(), {"xdg-mime", "default", "recorder.desktop", "x-scheme-handler/http",
                    "x-scheme-handler/https", "x-scheme-handler/mailto", "x-scheme-handler/tel"});
    ASSERT_TRUE(registered) << registered.error();
    ASSERT_EQ(registered->wait_exit(std::chrono::seconds(30)), 0) << registered->stderr_text();
  }

  std::filesystem::path opened_links_file() { return session().home() / "opened.txt"; }

  std::vector<std::string> opened_links() {
    std::vector<std::string> lines;
    std::istringstream text(e2e::read_file(opened_links_file()));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
  }

  // What the app needs for a microphone that sends a steady sound: WebKitGTK's mock device, or,
  // for Chromium, whose mock device beeps twice a second, a tone from a sound server of the test's
  // own (started on first use, for the rest of the test). Chromium's calls on the test's
  // loopback-only network must be let to look for addresses there.
  e2e::Environment steady_microphone() {
    if (e2e::engine() != e2e::Engine::qt_webengine) return {{"SHELL_MOCK_CAPTURE_DEVICES", "1"}};
    if (!sound_) {
      auto started = e2e::SoundServer::start(session());
      if (!started) throw std::runtime_error("the sound server did not start: " + started.error());
      sound_.emplace(std::move(*started));
    }
    auto env = sound_->env();
    env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--allow-loopback-in-peer-connection";
    return env;
  }

 private:
  std::optional<e2e::Session> session_;
  std::optional<e2e::Display> display_;
  e2e::AppPaths paths_;
  std::optional<e2e::SoundServer> sound_;  // stops before the session
};
