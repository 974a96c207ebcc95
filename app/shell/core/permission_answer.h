// How a page's permission request is answered: the web view's handler first; what it leaves to
// the platform is asked of the user with the application's words, and refused without them.
#pragma once

#include <functional>
#include <optional>
#include <variant>

#include "shell/api/shell.h"

namespace shell {

enum class PermissionAnswer { Allow, Deny };

// The answer now, or the question to put to the user (whose reply is the answer).
using PermissionOutcome = std::variant<PermissionAnswer, PermissionPrompt>;

using PermissionPromptSource =
    std::function<std::optional<PermissionPrompt>(const PermissionRequest&)>;

PermissionOutcome answer_permission(WebView& view, const WebViewConfig& config,
                                    const PermissionPromptSource& prompt,
                                    const PermissionRequest& request);

}  // namespace shell
