// What site pages may use without asking (microphone, camera, notifications, clipboard), and the
// question asked for anything else a site page wants.
#pragma once

#include <optional>
#include <string_view>

#include "shell/api/shell.h"

namespace vesperia::permissions {

shell::PermissionDecision on_permission(shell::WebView& webview,
                                        const shell::PermissionRequest& request);

// The question for a site page's request that is neither granted nor refused outright; none
// (refused without asking) for any other page.
std::optional<shell::PermissionPrompt> permission_prompt(const shell::PermissionRequest& request);

// The kind's name as the log writes it ("Microphone", "ClipboardRead" …).
std::string_view permission_name(shell::PermissionKind kind);

}  // namespace vesperia::permissions
