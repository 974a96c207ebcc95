// The tray icon and its menu: the settings and the global actions, and the way back to a window
// hidden to the tray.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/settings.h"
#include "shell/api/shell.h"

namespace vesperia::tray {

inline constexpr const char* kIconId = "main";
inline constexpr const char* kTooltip = "VESPERIA";

// Handles to the entries whose check mark or text changes while the app runs.
struct TrayItems {
  std::shared_ptr<shell::Tray> tray;  // keeps the icon alive for the whole run
  std::shared_ptr<shell::MenuItem> autostart;
  std::shared_ptr<shell::MenuItem> notifications;
  std::shared_ptr<shell::MenuItem> close_to_tray;
  std::shared_ptr<shell::MenuItem> minimize_to_tray;
  std::shared_ptr<shell::MenuItem> push_to_talk;
  std::shared_ptr<shell::MenuItem> update;
};

// "Pulsar para hablar (" + the shortcut exactly as stored + ") · beta".
std::string push_to_talk_label(const std::string& shortcut);
// The 14 menu entries, in order, with their check states.
std::vector<shell::MenuEntry> menu_entries(const settings::Settings& settings, bool autostart);

// Builds the icon and its menu and registers TrayItems. An error, now or later (logged
// then), means the desktop shows no tray icon; the app then runs without one.
shell::Status build_tray(shell::App& app);

void handle_menu_event(shell::App& app, const std::string& id);
// "Salir de VESPERIA": the orderly exit with 0; the window state is saved and the services stop
// once the event loop has ended. The session's request to end the app goes the same way.
void quit(shell::App& app);
void handle_tray_event(shell::App& app, const shell::TrayEvent& event);

// Whether a tray icon is shown or still being set up (a window hidden to the tray can come back
// through it; should the icon fail after all, frame::on_tray_lost brings the window back, and
// should a tray start later, frame::on_tray_shown sends it there again).
bool icon_shown(shell::App& app);
// Sets the push-to-talk check mark; nothing without a tray.
void show_push_to_talk(shell::App& app, bool on);
// Sets the text of the menu's update item; nothing without a tray.
void set_update_text(shell::App& app, const std::string& text);

}  // namespace vesperia::tray
