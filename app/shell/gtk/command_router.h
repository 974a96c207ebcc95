// Receives the pages' command calls from the web processes, checks each against the grants with
// the calling frame's URL, and answers with the application's reply or the shell's refusal.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "shell/api/config.h"

namespace shell::gtk {

class GtkShellWebView;

class CommandRouter {
 public:
  CommandRouter(App& app, std::vector<CommandGrant> grants, CommandHandler handler);

  // Handles a message from `view`'s web process; false when it is not a command call.
  bool handle(GtkShellWebView& view, WebKitUserMessage* message);

 private:
  Result<nlohmann::ordered_json> dispatch(GtkShellWebView& view, const CommandCall& call);
  static void reply(WebKitUserMessage* message, const Result<nlohmann::ordered_json>& result);

  App& app_;
  std::vector<CommandGrant> grants_;
  CommandHandler handler_;
};

}  // namespace shell::gtk
