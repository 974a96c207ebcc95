// What the application configures the shell with, before the shell is built.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/api/command_grant.h"
#include "shell/api/log.h"
#include "shell/api/shell.h"
#include "shell/core/window_state.h"
#include "shell/os/autostart.h"

namespace shell {

struct Asset {
  std::string bytes;
  std::string mime_type;
};

// A page's call of a native command that the grants allowed.
struct CommandCall {
  std::string command;
  nlohmann::json args;  // an object; {} when the page passed none
  std::string webview;  // the calling web view's label
  std::string window;   // its window's label
};

// The reply resolves the page's promise; an error rejects it with the message. Its members reach
// the page in the order the handler wrote them.
using CommandHandler = std::function<Result<nlohmann::ordered_json>(App&, const CommandCall&)>;

struct ShellConfig {
  std::string identifier;    // names the application's folders and its desktop entry
  std::string product_name;  // shown by the desktop for the process
  // The identity under which the desktop groups the process's windows; none leaves the default.
  std::optional<std::string> process_identity;
  std::vector<std::string> args;  // the process arguments, the program path first
  FileLogConfig log;              // its folder is filled in by the shell: the log folder
  std::function<std::optional<Asset>(std::string_view path)> assets;
  // PNG images of the application icon in several sizes: every window's icon.
  std::vector<std::string> window_icons;
  std::function<Status(App&)> setup;
  // The session or the user asks the process to end from outside the application (logging out,
  // shutting down, an interrupt or a closed terminal): called on the user-interface thread from
  // the event loop, so the application can leave as through its own way out. Unset: exit(0).
  std::function<void(App&)> on_end_requested;
  // One running instance per user session: a later launch hands its arguments (the program
  // path first) and working directory to this callback in the running one, then exits.
  std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>
      on_second_instance;
  WindowStateConfig window_state;
  AutostartConfig autostart;
  // The words for asking the user about a permission request left to the platform; none refuses
  // the request without asking.
  std::function<std::optional<PermissionPrompt>(const PermissionRequest&)> permission_prompt;
  // Development and test builds only: honour SHELL_MOCK_CAPTURE_DEVICES=1 in the environment
  // (the engine's fake microphone and camera, for tests on machines without devices) and
  // SHELL_LOG_LEVEL=debug (the log also takes Debug records, the start-up timeline among them).
  bool test_hooks = false;
  // Spell checking in the pages' editable fields, in these languages (locale names such as
  // "es_ES") and in the desktop's own (its locale settings), each where a dictionary for it is
  // installed. Empty: no spell checking.
  std::vector<std::string> spell_checking_languages;
  // Page origins ("scheme://host:port") whose pages may show notifications without asking.
  std::vector<std::string> notification_origins;
  // Hosts the first pages will reach: looked up as soon as the first web view starts, which
  // also readies the engine's network side (its proxy settings), while the page's process starts.
  std::vector<std::string> prefetch_hosts;
  // The moment the process started; the debug timeline of start-up counts from it.
  std::optional<std::chrono::steady_clock::time_point> launched;
  // The page command channel: who may call what, and the application's commands.
  std::vector<CommandGrant> command_grants;
  CommandHandler commands;
};

class Runtime {
 public:
  virtual ~Runtime() = default;
  // Runs the event loop until the application exits or restarts; returns the exit code.
  virtual int run() = 0;
};

// Initialises the platform and the services, then runs `setup`. Provided by the platform layer.
Result<std::unique_ptr<Runtime>> build_shell(ShellConfig config);

}  // namespace shell
