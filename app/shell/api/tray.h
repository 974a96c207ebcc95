// A notification-area icon with a menu. The application supplies every text; the shell only
// shows it and reports what the user does.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/api/result.h"

namespace shell {

struct MenuEntry {
  enum class Kind { Item, Check, Separator };
  Kind kind = Kind::Item;
  std::string id;  // reported by menu events; empty for separators
  std::string label;
  bool checked = false;
};

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { None, Left, Right, Middle };
  enum class ButtonState { None, Down, Up };
  Kind kind = Kind::Click;
  Button button = Button::None;
  ButtonState state = ButtonState::None;
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  // The menu opens on the right button only; the left button goes to on_event.
  std::function<void(const std::string& id)> on_menu;
  std::function<void(const TrayEvent&)> on_event;
  // Called on the user-interface thread once the desktop has answered: success when the icon is
  // up, otherwise why none could be shown. The desktop's tray may take a while to answer; the
  // menu's handles work before then. After a failure the tray keeps watching for one that starts
  // later (a panel that comes up after the app, or back after a crash) and calls again, with
  // success, once that one shows the icon.
  std::function<void(const Status&)> on_status;
};

// A handle to one entry of the tray's menu; valid as long as the tray lives.
class MenuItem {
 public:
  virtual ~MenuItem() = default;
  virtual std::string id() const = 0;
  virtual Status set_checked(bool checked) = 0;
  virtual Status set_text(const std::string& text) = 0;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // The entry with the identifier, or null.
  virtual std::shared_ptr<MenuItem> item(const std::string& id) = 0;
  // Whether the icon is up or still being set up; false from a failure reported through
  // on_status until a tray that started later shows the icon.
  virtual bool shown() const = 0;
};

}  // namespace shell
