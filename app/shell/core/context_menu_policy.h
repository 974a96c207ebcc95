// Which entries of the engine's context menu a web view keeps (WebViewConfig::context_menu):
// the ones a user of the page expects (editing, spelling, copying, the media controls), never one
// that navigates (the title bar and the keys do), saves a download, or opens a window of the
// engine's own past the application's link rules. The backend says which kind each entry is.
#pragma once

#include <span>
#include <vector>

namespace shell {

enum class MenuEntryKind {
  Editing,   // cut, copy, paste, delete, select all, emoji and input methods
  Spelling,  // guesses, ignore, learn
  Copying,   // a link's, an image's or a medium's address or content to the clipboard
  Media,     // play, pause, mute, controls, loop, full screen
  Inspector,
  Separator,
  Other,  // navigation, downloads, windows and whatever the engine adds
};

bool keeps_menu_entry(MenuEntryKind kind, bool developer_tools);

// For each entry of the menu, whether it stays: the user's entries, with one separator at most
// between groups of them and none at the ends.
std::vector<bool> kept_menu_entries(std::span<const MenuEntryKind> entries, bool developer_tools);

}  // namespace shell
