// Running the real app inside a session: launching it, reading its log and settings, talking to
// the dev site it shows, and finding its main window.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "process.h"
#include "session.h"
#include "x11.h"

namespace e2e {

inline constexpr auto kStartTimeout = std::chrono::seconds(60);

struct AppPaths {
  std::filesystem::path config_dir;  // settings.json lives here
  std::filesystem::path log_file;
};

// The app's folders inside the session's home, for the application identifier.
AppPaths app_paths(const Session& session, const std::string& identifier);

// The dev site's record of requests, from /__dev/requests.
struct SiteRequest {
  std::string path;
  std::string search;
  std::string user_agent;
  std::string method;
  std::string body;
  std::string address;  // the dev site's address it came to: its own, or the foreign 127.0.0.2
};
std::vector<SiteRequest> site_requests(const Session& session);
std::vector<std::string> site_event_types(const Session& session);
// The events pages posted to the dev site, as JSON text each.
std::vector<std::string> site_events(const Session& session);
// Changes how the dev site answers a path: `change` is the JSON its /__dev/answer takes.
bool site_answer(const Session& session, const std::string& change);
// Makes the dev site answer `path` with a redirect to `target`.
bool site_redirect(const Session& session, const std::string& path, const std::string& target);

// Waits for the app's main window (by pid) to be mapped and viewable.
std::optional<WindowId> wait_for_shown_window(Display& display, pid_t pid,
                                              std::chrono::milliseconds timeout = kStartTimeout);

}  // namespace e2e
