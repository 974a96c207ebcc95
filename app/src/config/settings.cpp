/*
 * Turns the user's preferences into JSON text and back, and keeps the live copy the program
 * shares. load reads the file and hands its text to parse, which runs the library's event parser
 * over a SettingsReader. get and modify work on the SettingsState registered with the app, under
 * its lock, and modify writes through save, which formats the record with to_file_text. A failed
 * read gives the defaults; a failed write is only logged, so the record in memory can be newer
 * than the file.
 */
#include "config/settings.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "common/logging.h"
#include "common/utf8.h"
#include "shell/os/files.h"

namespace vesperia::settings {
namespace {

using json = nlohmann::json;

// Lets the JSON library add the quotes and escapes, so a shortcut holding a quote or a backslash
// still gives valid JSON. dump() throws on text that is not valid UTF-8.
std::string quoted(const std::string& text) {
  return json(text).dump();
}

std::string_view skip_byte_order_marks(std::string_view text) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  while (text.starts_with(kMark)) text.remove_prefix(kMark.size());
  return text;
}

// Reads the top-level object event by event, so duplicate keys and wrong types are caught with
// the key they belong to, and unknown keys are skipped whatever they hold.
class SettingsReader final : public nlohmann::json_sax<json> {
 public:
  Settings settings;
  std::string error;

  bool null() override { return scalar("null"); }
  bool boolean(bool value) override {
    // Only a value directly in the top-level object (depth 1) under a known key is read here;
    // deeper ones belong to an unknown key.
    if (depth_ != 1 || !known_) return scalar("a boolean");
    bool* field = bool_field();
    if (!field) return wrong_type();
    *field = value;
    return true;
  }
  bool number_integer(number_integer_t) override { return scalar("a number"); }
  bool number_unsigned(number_unsigned_t) override { return scalar("a number"); }
  bool number_float(number_float_t, const string_t&) override { return scalar("a number"); }
  bool string(string_t& value) override {
    if (depth_ != 1 || !known_) return scalar("a string");
    if (key_ != "pushToTalkShortcut") return wrong_type();
    settings.push_to_talk_shortcut = value;
    return true;
  }
  bool binary(binary_t&) override { return scalar("binary data"); }
  bool start_object(std::size_t) override { return open("an object"); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open("an array"); }
  bool end_array() override { return close(); }
  bool key(string_t& key) override {
    if (depth_ != 1) return true;
    // Returning false stops the parser, so a repeated top-level key fails even when it is unknown.
    // Keys of nested objects have returned above and may repeat.
    if (!seen_.insert(key).second) return fail("duplicate key \"" + key + "\"");
    key_ = key;
    known_ = bool_field() || key == "pushToTalkShortcut";
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& problem) override {
    if (error.empty()) error = problem.what();
    return false;
  }

 private:
  // Points into this reader's own settings, chosen by the current key_; null means the key is no
  // boolean setting. A new flag needs its name here and in to_file_text.
  bool* bool_field() {
    if (key_ == "closeToTray") return &settings.close_to_tray;
    if (key_ == "minimizeToTray") return &settings.minimize_to_tray;
    if (key_ == "desktopNotifications") return &settings.desktop_notifications;
    if (key_ == "pushToTalk") return &settings.push_to_talk;
    if (key_ == "trayHintShown") return &settings.tray_hint_shown;
    return nullptr;
  }
  bool fail(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }
  // For {"pushToTalk": 1} the number event reaches scalar() at depth 1 with known_ set, and the
  // error reads: "pushToTalk" must be a boolean.
  bool wrong_type() {
    const char* wanted = key_ == "pushToTalkShortcut" ? "a string" : "a boolean";
    return fail("\"" + key_ + "\" must be " + wanted);
  }
  // A value that is not a container: fine inside unknown keys, an error anywhere it is read.
  bool scalar(const char* what) {
    if (depth_ == 0) return fail(std::string("expected an object at the top level, found ") + what);
    if (depth_ == 1 && known_) return wrong_type();
    return true;
  }
  bool open(const char* what) {
    if (depth_ == 0 && std::string_view(what) != "an object") {
      return fail(std::string("expected an object at the top level, found ") + what);
    }
    if (depth_ == 1 && known_) return wrong_type();
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  // 0 outside the top-level object, 1 directly in it, more inside the value of an unknown key.
  int depth_ = 0;
  std::string key_;
  bool known_ = false;
  std::set<std::string> seen_;
};

shell::Error system_error(int code) {
  return shell::make_error(std::strerror(code));
}

// A file without its owner's write permission is left alone, even by an administrator.
bool write_protected(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const auto status = fs::status(path, error);
  // A missing file does not count as protected, so the first save can create it.
  return !error && fs::exists(status) &&
         (status.permissions() & fs::perms::owner_write) == fs::perms::none;
}

}  // namespace

std::optional<std::filesystem::path> file_path(shell::App& app) {
  const auto folder = app.config_dir();
  if (folder.empty()) return std::nullopt;
  return folder / kFileName;
}

std::string to_file_text(const Settings& s) {
  auto flag = [](bool value) { return value ? "true" : "false"; };
  std::string text = "{";
  text += "\n  \"closeToTray\": " + std::string(flag(s.close_to_tray)) + ",";
  text += "\n  \"minimizeToTray\": " + std::string(flag(s.minimize_to_tray)) + ",";
  text += "\n  \"desktopNotifications\": " + std::string(flag(s.desktop_notifications)) + ",";
  text += "\n  \"pushToTalk\": " + std::string(flag(s.push_to_talk)) + ",";
  text += "\n  \"pushToTalkShortcut\": " + quoted(s.push_to_talk_shortcut) + ",";
  text += "\n  \"trayHintShown\": " + std::string(flag(s.tray_hint_shown));
  text += "\n}";
  return text;
}

shell::Result<Settings> parse(std::string_view text) {
  SettingsReader reader;
  const bool parsed = json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json,
                                      /*strict=*/true);
  if (!parsed) return shell::make_error(reader.error.empty() ? "not understood" : reader.error);
  return reader.settings;
}

// A missing file and invalid UTF-8 are passed over without a log line. One bad key discards the
// values of the whole file.
Settings load(shell::App& app) {
  const auto path = file_path(app);
  if (!path) return {};
  const auto text = shell::read_file(*path);
  if (!text || !valid_utf8(*text)) return {};
  auto parsed = parse(skip_byte_order_marks(*text));
  if (!parsed) {
    log_warn(target::kSettings,
             "settings.json not understood, using the defaults: " + parsed.error().message);
    return {};
  }
  return *parsed;
}

Settings get(shell::App& app) {
  auto state = app.states().state<SettingsState>();
  if (!state) return {};
  std::lock_guard lock(state->lock);
  return state->settings;
}

Settings modify(shell::App& app, const std::function<void(Settings&)>& change) {
  auto state = app.states().state<SettingsState>();
  if (!state) return {};
  std::lock_guard lock(state->lock);
  // Runs with the mutex held, and std::mutex is not recursive, so change must not call get or
  // modify.
  change(state->settings);
  if (const auto path = file_path(app)) {
    if (auto saved = save(*path, state->settings); !saved) {
      log_warn(target::kSettings,
               "settings not saved to " + path->string() + ": " + saved.error().message);
    }
  }
  return state->settings;
}

shell::Status save(const std::filesystem::path& path, const Settings& settings) {
  // Tested first, so a protected file is reported as EACCES and replace_file is not called for it.
  if (write_protected(path)) return system_error(EACCES);
  return shell::replace_file(path, to_file_text(settings));
}

}  // namespace vesperia::settings
