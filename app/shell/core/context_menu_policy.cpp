#include "shell/core/context_menu_policy.h"

#include <optional>

namespace shell {

bool keeps_menu_entry(MenuEntryKind kind, bool developer_tools) {
  switch (kind) {
    case MenuEntryKind::Editing:
    case MenuEntryKind::Spelling:
    case MenuEntryKind::Copying:
    case MenuEntryKind::Media:
      return true;
    case MenuEntryKind::Inspector:
      return developer_tools;
    case MenuEntryKind::Separator:
    case MenuEntryKind::Other:
      return false;
  }
  return false;
}

std::vector<bool> kept_menu_entries(std::span<const MenuEntryKind> entries, bool developer_tools) {
  std::vector<bool> kept(entries.size(), false);
  bool after_entry = false;
  std::optional<std::size_t> pending_separator;  // kept unless no entry follows it
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i] == MenuEntryKind::Separator) {
      if (after_entry && !pending_separator) {
        pending_separator = i;
        kept[i] = true;
      }
      continue;
    }
    if (!keeps_menu_entry(entries[i], developer_tools)) continue;
    kept[i] = true;
    after_entry = true;
    pending_separator.reset();
  }
  if (pending_separator) kept[*pending_separator] = false;
  return kept;
}

}  // namespace shell
