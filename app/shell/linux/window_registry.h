// The application's windows by label, as every Linux backend keeps them: one window per label, the
// kept window's size and position saved as it closes and restored as it is made, and a closed
// window forgotten once its handlers have returned. Everything runs on the main thread; calls
// from other threads wait for it there.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shell/api/log.h"
#include "shell/api/shell.h"
#include "shell/core/timeline.h"
#include "shell/core/window_state.h"
#include "shell/linux/main_thread.h"
#include "shell/os/paths.h"

namespace shell::gtk {

// `W` is the backend's window: a Window that can restore a geometry and say which to save.
template <class W>
class WindowRegistry {
 public:
  // Builds a window for the config; `on_closed` runs as it closes for good, while its state can
  // still be read.
  using Make = std::function<Result<std::shared_ptr<W>>(const WindowConfig& config,
                                                        std::function<void()> on_closed)>;

  WindowRegistry(WindowStateConfig state, std::string identifier)
      : state_(std::move(state)), identifier_(std::move(identifier)) {}
  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  Result<std::shared_ptr<Window>> create(const WindowConfig& config, const Make& make) {
    return call_on_main([&]() -> Result<std::shared_ptr<Window>> {
      if (windows_.contains(config.label)) {
        return make_error("a window labelled " + config.label + " exists already");
      }
      const auto label = config.label;
      // Closing the kept window may end the application, so its state is saved right then; the
      // window is forgotten on a later turn, once its handlers have returned.
      auto created = make(config, [this, label] {
        if (label == state_.label) save_state_or_warn();
        post_to_main([this, label] { windows_.erase(label); });
      });
      if (!created) return created.error();
      windows_[label] = *created;
      const auto folder = shell::config_dir(identifier_);
      if (label == state_.label && !folder.empty()) {
        const auto saved = load_window_state(folder / state_.file_name, state_.label);
        if (saved) (*created)->restore(*saved);
      }
      note_time("window " + label + " made");
      return std::shared_ptr<Window>(*created);
    });
  }

  std::shared_ptr<Window> find(const std::string& label) {
    return call_on_main([&]() -> std::shared_ptr<Window> {
      const auto found = windows_.find(label);
      return found == windows_.end() ? nullptr : found->second;
    });
  }

  std::vector<std::shared_ptr<Window>> all() {
    return call_on_main([&] {
      std::vector<std::shared_ptr<Window>> all;
      for (const auto& [label, window] : windows_) all.push_back(window);
      return all;
    });
  }

  // Saves the kept window's geometry; nothing to do while it is not open or has none to save.
  Status save_state() {
    return call_on_main([&]() -> Status {
      const auto found = windows_.find(state_.label);
      // Resolved for every use: the folder may change (or appear) while the application runs.
      const auto folder = shell::config_dir(identifier_);
      if (state_.file_name.empty() || folder.empty() || found == windows_.end()) return {};
      const auto geometry = found->second->geometry_to_save();
      if (!geometry) return {};
      return shell::save_window_state(folder / state_.file_name, state_.label, *geometry);
    });
  }

  void save_state_or_warn() {
    if (auto saved = save_state(); !saved) {
      log(LogLevel::Warn, "shell", "window state not saved: " + saved.error().message);
    }
  }

  // Lets go of every window, on the main thread.
  void clear() { windows_.clear(); }

 private:
  WindowStateConfig state_;
  std::string identifier_;
  std::map<std::string, std::shared_ptr<W>> windows_;
};

}  // namespace shell::gtk
