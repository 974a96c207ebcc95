/*
 * Turns a session's directories into the app's config and log paths, reads back and steers the dev
 * site through its /__dev/ endpoints, and polls the display for a viewable window. The site
 * readers make a new request on each call and keep nothing between calls. A reply that is not a
 * JSON array, such as the empty body of a failed request, reads as an empty list. site_redirect
 * only builds the JSON and leaves the sending to site_answer.
 */
#include "app.h"

#include <nlohmann/json.hpp>

#include "http.h"
#include "wait.h"

namespace e2e {

AppPaths app_paths(const Session& session, const std::string& identifier) {
  return {session.config_home() / identifier,
          session.state_home() / identifier / "logs" / "VESPERIA.log"};
}

std::vector<SiteRequest> site_requests(const Session& session) {
  const auto response = http_get(session.site_url() + "/__dev/requests");
  std::vector<SiteRequest> requests;
  // With exceptions turned off, a malformed or empty body parses to a discarded value, which
  // is_array() then rejects.
  const auto records = nlohmann::json::parse(response.body, nullptr, false);
  if (!records.is_array()) return requests;
  for (const auto& record : records) {
    requests.push_back({record.value("path", ""), record.value("search", ""),
                        record.value("userAgent", ""), record.value("method", ""),
                        record.value("body", ""), record.value("address", "")});
  }
  return requests;
}

std::vector<std::string> site_event_types(const Session& session) {
  const auto response = http_get(session.site_url() + "/__dev/events");
  std::vector<std::string> types;
  const auto events = nlohmann::json::parse(response.body, nullptr, false);
  if (!events.is_array()) return types;
  for (const auto& event : events) {
    std::string type = event.value("type", "");
    // The state's JSON text is joined on without a separator: type "load" with state {"a":1} gives
    // load{"a":1}, and a string state keeps its quotes.
    if (event.contains("state")) type += event["state"].dump();
    types.push_back(type);
  }
  return types;
}

std::vector<std::string> site_events(const Session& session) {
  const auto events =
      nlohmann::json::parse(http_get(session.site_url() + "/__dev/events").body, nullptr, false);
  std::vector<std::string> texts;
  if (events.is_array()) {
    // Each event is a copy that can be edited; without its time, the text can be compared with a
    // fixed expectation.
    for (auto event : events) {
      event.erase("time");
      texts.push_back(event.dump());
    }
  }
  return texts;
}

bool site_answer(const Session& session, const std::string& change) {
  return http_post_json(session.site_url() + "/__dev/answer", change).status == 200;
}

bool site_redirect(const Session& session, const std::string& path, const std::string& target) {
  return site_answer(session, nlohmann::json{{"path", path}, {"redirect", target}}.dump());
}

std::optional<WindowId> wait_for_shown_window(Display& display, pid_t pid,
                                              std::chrono::milliseconds timeout) {
  std::optional<WindowId> found;
  wait_until(
      [&] {
        // Windows are looked up by pid alone, and the first viewable one ends the wait; if the
        // timeout passes, `found` is still empty.
        for (auto window : display.find_windows({.pid = pid, .title = std::nullopt})) {
          if (display.is_viewable(window)) {
            found = window;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

}  // namespace e2e
