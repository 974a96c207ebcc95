// Push-to-talk: a system-wide key that opens the microphone in the site's calls while it is held.
// The key is reserved through the shell; the pages keep the microphone silent otherwise.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/api/shell.h"

namespace vesperia::ptt {

// The page calls, with `value` true or false.
std::string switch_call(bool on);
std::string key_call(bool held);

// Makes the key registration follow the settings and tells every web view. `done` learns whether
// push-to-talk is on once that is known: the desktop may answer the registration later. A failure
// is logged, told to the user and clears the setting before `done` runs.
void apply(shell::App& app, std::function<void(bool on)> done = {});
// The switch call for a page that has just loaded.
std::string page_script(shell::App& app);
// Evaluates page_script in a web view whose page finished loading.
void on_page_loaded(shell::App& app, shell::WebView& webview);
// Hands each press and release of the key to every web view.
void handle_shortcut(shell::App& app, const shell::ShortcutEvent& event);

// Every web view that exists now: the main window's and those of pop-up windows.
std::vector<std::shared_ptr<shell::WebView>> every_webview(shell::App& app);

}  // namespace vesperia::ptt
