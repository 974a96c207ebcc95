// The user's preferences: read once from settings.json, held behind a lock, written back after
// every change.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/api/shell.h"

namespace vesperia::settings {

struct Settings {
  bool close_to_tray = true;
  bool minimize_to_tray = false;
  bool desktop_notifications = true;
  bool push_to_talk = false;
  std::string push_to_talk_shortcut = "F8";
  bool tray_hint_shown = false;
  bool operator==(const Settings&) const = default;
};

struct SettingsState {
  explicit SettingsState(Settings initial = {}) : settings(std::move(initial)) {}
  std::mutex lock;
  Settings settings;
};

inline constexpr std::string_view kFileName = "settings.json";

std::optional<std::filesystem::path> file_path(shell::App& app);

// The file's text: a pretty-printed object, keys in field order, no final line feed.
std::string to_file_text(const Settings& settings);
// Reads the file's text (byte-order marks already skipped); the error describes what is wrong.
shell::Result<Settings> parse(std::string_view text);

// Reads settings.json; every failure gives the defaults. Never writes the file.
Settings load(shell::App& app);
Settings get(shell::App& app);
// Applies the change and saves, both under the lock; returns the new record.
Settings modify(shell::App& app, const std::function<void(Settings&)>& change);
// Replaces the file with the record's text, so a crash never leaves a cut file behind.
shell::Status save(const std::filesystem::path& path, const Settings& settings);

}  // namespace vesperia::settings
