// One running instance per user session, over the session bus: the first launch owns the
// application's bus name; later launches hand it their arguments and working directory and end.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/linux/gobject_ptr.h"

namespace shell::gtk {

class SingleInstance {
 public:
  using Handler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;

  // Claims the name. For a later launch, hands `args` to the running instance and returns the
  // exit code this process should end with; for the first launch returns none.
  std::optional<int> claim(const std::string& identifier, const std::vector<std::string>& args);

  // Where the running instance receives later launches; called on the main thread.
  void on_second_launch(Handler handler) { handler_ = std::move(handler); }

 private:
  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self);

  GObjectPtr<GApplication> application_;
  Handler handler_;
};

}  // namespace shell::gtk
