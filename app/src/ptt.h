// Push-to-talk: a system-wide key that opens the microphone in the site's calls while it is held.
// The key is reserved through the shell; the pages keep the microphone silent otherwise.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace vesperia::ptt {

// The page calls, with `value` true or false.
std::string switch_call(bool on);
std::string key_call(bool held);

// Makes the key registration follow the settings and tells every web view; true when on.
bool apply(shell::App& app);
// The switch call for a page that has just loaded.
std::string page_script(shell::App& app);
// Evaluates page_script in a web view whose page finished loading.
void on_page_loaded(shell::App& app, shell::WebView& webview);
// Hands each press and release of the key to every web view.
void handle_shortcut(shell::App& app, const shell::ShortcutEvent& event);

// Every web view that exists now: the main window's and those of pop-up windows.
std::vector<std::shared_ptr<shell::WebView>> every_webview(shell::App& app);

}  // namespace vesperia::ptt
